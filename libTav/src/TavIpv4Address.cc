// Tav::Ipv4Address: text through the C library's numbers-and-dots routines,
// serialization as the 4 network-order bytes of _addr, copied unchanged.
#include "TavIpv4Address.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavIpv4Address.cc 8388 $");

namespace Tav {

Ipv4Address::Ipv4Address() : _addr(0) {}

Ipv4Address::Ipv4Address(ipv4addr_t addr) : _addr(addr) {}

Ipv4Address::Ipv4Address(const std::string& addr) : _addr(0)
{
    if (!addr.empty()) {
        _addr = inet_addr(addr.c_str());
    }
}

Ipv4Address::operator std::string() const
{
    struct in_addr in;
    in.s_addr = _addr;
    // inet_ntoa formats into a static buffer; returning it as std::string copies the text before
    // another call can overwrite it.
    return inet_ntoa(in);
}

std::istream& Ipv4Address::Read(std::istream& is)
{
    if (!is.fail()) {
        // The 4 bytes go out and come in in network order exactly as stored, so the same data
        // reads back on hosts of either byte order.
        is.read(reinterpret_cast<char*>(&_addr), sizeof(_addr));
    }
    return is;
}

ssize_t Ipv4Address::Read(int fd)
{
    if (fd < 0) {
        return -1;
    }
    // Returns read()'s byte count, which callers must compare with 4; a negative fd gives -1
    // without any system call.
    return read(fd, &_addr, sizeof(_addr));
}

size_t Ipv4Address::Read(FILE* f)
{
    if (!f) {
        return 0;
    }
    // fread counts whole items, so the result is 1 for a complete address and 0 otherwise.
    return fread(&_addr, sizeof(_addr), 1, f);
}

std::ostream& Ipv4Address::Write(std::ostream& os) const
{
    if (!os.fail()) {
        os.write(reinterpret_cast<const char*>(&_addr), sizeof(_addr));
    }
    return os;
}

ssize_t Ipv4Address::Write(int fd) const
{
    if (fd < 0) {
        return -1;
    }
    return write(fd, &_addr, sizeof(_addr));
}

size_t Ipv4Address::Write(FILE* f) const
{
    if (!f) {
        return 0;
    }
    return fwrite(&_addr, sizeof(_addr), 1, f);
}

int Ipv4Address::Read(gzFile gzf)
{
    if (!gzf) {
        return -1;
    }
    return gzread(gzf, &_addr, sizeof(_addr));
}

int Ipv4Address::Write(gzFile gzf) const
{
    if (!gzf) {
        return -1;
    }
    return gzwrite(gzf, &_addr, sizeof(_addr));
}

int Ipv4Address::BZRead(BZFILE* bzf)
{
    if (!bzf) {
        return -1;
    }
    return BZ2_bzread(bzf, &_addr, sizeof(_addr));
}

int Ipv4Address::BZWrite(BZFILE* bzf) const
{
    if (!bzf) {
        return -1;
    }
    // BZ2_bzwrite only reads the buffer; its prototype lacks the const.
    return BZ2_bzwrite(bzf, const_cast<uint32_t*>(&_addr), sizeof(_addr));
}

bool Ipv4Address::operator<(const Ipv4Address& a) const
{
    return ntohl(_addr) < ntohl(a._addr);
}

bool Ipv4Address::operator>(const Ipv4Address& a) const
{
    return ntohl(_addr) > ntohl(a._addr);
}

bool Ipv4Address::operator<=(const Ipv4Address& a) const
{
    return ntohl(_addr) <= ntohl(a._addr);
}

bool Ipv4Address::operator>=(const Ipv4Address& a) const
{
    return ntohl(_addr) >= ntohl(a._addr);
}

Ipv4Address& Ipv4Address::operator&=(const Ipv4Address& a)
{
    // Bitwise AND gives the same bytes in either byte order, so no conversion is needed.
    _addr &= a._addr;
    return *this;
}

// Stepping works on the host-order value and wraps at both ends of the
// address space, as unsigned arithmetic does.
Ipv4Address& Ipv4Address::operator++()
{
    return *this += 1;
}

Ipv4Address Ipv4Address::operator++(int)
{
    Ipv4Address before(*this);
    *this += 1;
    return before;
}

Ipv4Address& Ipv4Address::operator--()
{
    return *this -= 1;
}

Ipv4Address Ipv4Address::operator--(int)
{
    Ipv4Address before(*this);
    *this -= 1;
    return before;
}

Ipv4Address& Ipv4Address::operator+=(uint32_t n)
{
    _addr = htonl(ntohl(_addr) + n);
    return *this;
}

Ipv4Address& Ipv4Address::operator-=(uint32_t n)
{
    _addr = htonl(ntohl(_addr) - n);
    return *this;
}

bool Ipv4Address::BitIsSet(int8_t bitNum) const
{
    return GetBit(bitNum) != 0;
}

int Ipv4Address::GetBit(int bitNum) const
{
    if (bitNum < 0 || bitNum >= MaxKeyBits()) {
        return 0;
    }
    return (ntohl(_addr) >> (31 - bitNum)) & 0x1;
}

uint32_t Ipv4Address::IpSum() const
{
    uint16_t halves[2];
    memcpy(halves, &_addr, sizeof(halves));
    return static_cast<uint32_t>(halves[0]) + halves[1];
}

std::ostream& operator<<(std::ostream& os, const Ipv4Address& addr)
{
    if (!os.fail()) {
        os << static_cast<std::string>(addr);
    }
    return os;
}

Ipv4Address operator&(const Ipv4Address& a, const Ipv4Address& b)
{
    return Ipv4Address(a.Raw() & b.Raw());
}

}  // namespace Tav
