// Tav::Ipv4Prefix: masks are computed on host-order numbers and stored in
// network order; the serialized form is built byte by byte so that it never
// depends on the object's layout or padding.
#include "TavIpv4Prefix.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "TavStringUtils.hh"
#include "TavSvnTag.hh"

// A netmask whose one bits are not contiguous has no mask length; accepting
// one would store a network that no length describes. The check stays in
// every build type, release builds included.
#undef NDEBUG
#include <cassert>

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavIpv4Prefix.cc 9543 $");

namespace Tav {

namespace {

// Serialized form: the 4 network-order bytes of _network, then the mask length byte.
const size_t k_serializedLength = 5;
const uint32_t k_allOnes = 0xFFFFFFFFu;

// Host-order netmask of a length; lengths above 32 (only possible after
// reading a damaged serialized prefix) count as 32.
uint32_t HostMask(unsigned length)
{
    // Handled apart because shifting a 32-bit value by 32 is undefined; for length 24 the last
    // line gives 0xFFFFFF00.
    if (length == 0) {
        return 0;
    }
    if (length >= 32) {
        return k_allOnes;
    }
    return k_allOnes << (32 - length);
}

uint32_t HostLast(ipv4addr_t network, unsigned length)
{
    return ntohl(network) | ~HostMask(length);
}

// The value the constructors fall back to for text or lengths they cannot
// use, and Aggregate's "no result".
Ipv4Prefix NoPrefix()
{
    return Ipv4Prefix(Ipv4Address(htonl(k_allOnes)), 32);
}

}  // namespace

Ipv4Prefix::Ipv4Prefix() : _network(0), _maskLength(0) {}

Ipv4Prefix::Ipv4Prefix(const Ipv4Address& address) : _network(address.Raw()), _maskLength(32) {}

Ipv4Prefix::Ipv4Prefix(const Ipv4Address& network, uint8_t maskLength)
    : _network(htonl(k_allOnes)), _maskLength(32)
{
    Set(network, maskLength);
}

Ipv4Prefix::Ipv4Prefix(const Ipv4Address& network, const Ipv4Address& netmask)
    : _network(0), _maskLength(0)
{
    Set(network, netmask);
}

Ipv4Prefix::Ipv4Prefix(const std::string& prefix) : _network(htonl(k_allOnes)), _maskLength(32)
{
    std::vector<std::string> pieces;
    (void)SplitString(prefix, '/', pieces);
    if (pieces.empty() || pieces.size() > 2) {
        return;
    }

    // Short forms: "10" is 10.0.0.0, "172.16" is 172.16.0.0.
    std::string addressText = pieces[0];
    std::vector<std::string> parts;
    (void)SplitString(addressText, '.', parts);
    for (size_t count = parts.size(); count < 4; ++count) {
        addressText += ".0";
    }

    uint8_t length;
    if (pieces.size() == 2) {
        // atoi's conversion, reduced to 8 bits ("264" is 8); strtol keeps
        // out-of-range text defined.
        length = static_cast<uint8_t>(strtol(pieces[1].c_str(), nullptr, 10));
    } else {
        // Without a length, each dotted part given counts for 8 bits.
        length = static_cast<uint8_t>(8 * parts.size());
    }
    Set(Ipv4Address(addressText), length);
}

bool Ipv4Prefix::Set(const Ipv4Address& network, uint8_t maskLength)
{
    // A length above 32 returns false with both fields unchanged.
    if (maskLength > 32) {
        return false;
    }
    // Clearing host bits keeps _network aligned to its length, which Contains, == and the step
    // operators rely on.
    _network = network.Raw() & htonl(HostMask(maskLength));
    _maskLength = maskLength;
    return true;
}

bool Ipv4Prefix::Set(const Ipv4Address& network, const Ipv4Address& netmask)
{
    uint32_t mask = ntohl(netmask.Raw());
    uint8_t length = 0;
    if (mask != 0) {
        length = static_cast<uint8_t>(32 - __builtin_ctz(mask));
    }
    for (uint8_t remainingBits = length; remainingBits > 0; --remainingBits) {
        assert((mask >> (32 - remainingBits)) & 0x1);
    }
    _network = network.Raw() & htonl(HostMask(length));
    _maskLength = length;
    return true;
}

Ipv4Address Ipv4Prefix::Netmask() const
{
    return Ipv4Address(htonl(HostMask(_maskLength)));
}

Ipv4Address Ipv4Prefix::LastAddress() const
{
    return Ipv4Address(htonl(HostLast(_network, _maskLength)));
}

bool Ipv4Prefix::Contains(const Ipv4Address& address) const
{
    return (address.Raw() & htonl(HostMask(_maskLength))) == _network;
}

bool Ipv4Prefix::Contains(const Ipv4Prefix& other) const
{
    // A shorter other prefix is a larger block and cannot fit inside; with equal lengths only the
    // identical network is contained.
    if (other._maskLength < _maskLength) {
        return false;
    }
    return (other._network & htonl(HostMask(_maskLength))) == _network;
}

bool Ipv4Prefix::Adjacent(const Ipv4Prefix& other) const
{
    // No address follows 255.255.255.255, so nothing is adjacent after a
    // prefix that ends there (otherwise 255.255.255.255/32 would be its own
    // neighbour and the neighbour of every prefix containing it).
    uint32_t thisLast = HostLast(_network, _maskLength);
    uint32_t otherLast = HostLast(other._network, other._maskLength);
    return (thisLast != k_allOnes && thisLast + 1 == ntohl(other._network)) ||
           (otherLast != k_allOnes && otherLast + 1 == ntohl(_network));
}

bool Ipv4Prefix::operator<(const Ipv4Prefix& p) const
{
    uint32_t mine = ntohl(_network);
    uint32_t theirs = ntohl(p._network);
    if (mine != theirs) {
        return mine < theirs;
    }
    return _maskLength < p._maskLength;
}

bool Ipv4Prefix::operator>(const Ipv4Prefix& p) const
{
    return p < *this;
}

bool Ipv4Prefix::operator==(const Ipv4Prefix& p) const
{
    return _network == p._network && _maskLength == p._maskLength;
}

bool Ipv4Prefix::operator!=(const Ipv4Prefix& p) const
{
    return !(*this == p);
}

Ipv4Prefix& Ipv4Prefix::operator++()
{
    uint32_t last = HostLast(_network, _maskLength);
    if (last != k_allOnes) {
        _network = htonl((last + 1) & HostMask(_maskLength));
    }
    return *this;
}

Ipv4Prefix& Ipv4Prefix::operator--()
{
    uint32_t network = ntohl(_network);
    if (network != 0) {
        _network = htonl((network - 1) & HostMask(_maskLength));
    }
    return *this;
}

Ipv4Prefix Ipv4Prefix::operator++(int)
{
    Ipv4Prefix before(*this);
    ++*this;
    return before;
}

Ipv4Prefix Ipv4Prefix::operator--(int)
{
    Ipv4Prefix before(*this);
    --*this;
    return before;
}

std::string Ipv4Prefix::ToString() const
{
    return static_cast<std::string>(Network()) + "/" + std::to_string(_maskLength);
}

std::string Ipv4Prefix::ToShortString() const
{
    uint8_t bytes[4];
    memcpy(bytes, &_network, sizeof(bytes));
    std::string text = std::to_string(bytes[0]);
    for (unsigned i = 1; i < 4; ++i) {
        if (_maskLength > 8 * i) {
            text += "." + std::to_string(bytes[i]);
        }
    }
    return text + "/" + std::to_string(_maskLength);
}

void Ipv4Prefix::ToBytes(uint8_t* bytes) const
{
    memcpy(bytes, &_network, sizeof(_network));
    bytes[4] = _maskLength;
}

void Ipv4Prefix::FromBytes(const uint8_t* bytes, size_t count)
{
    uint8_t current[k_serializedLength];
    // Starts from the current serialized form so that a short count replaces only the leading
    // bytes: 4 bytes change the network and keep the length, and 0 bytes change nothing.
    ToBytes(current);
    memcpy(current, bytes, count < k_serializedLength ? count : k_serializedLength);
    memcpy(&_network, current, sizeof(_network));
    _maskLength = current[4];
}

std::istream& Ipv4Prefix::Read(std::istream& is)
{
    if (!is.fail()) {
        uint8_t bytes[k_serializedLength];
        is.read(reinterpret_cast<char*>(bytes), k_serializedLength);
        // gcount is what actually arrived; a short read sets failbit and FromBytes applies only
        // those bytes.
        FromBytes(bytes, static_cast<size_t>(is.gcount()));
    }
    return is;
}

ssize_t Ipv4Prefix::Read(int fd)
{
    uint8_t bytes[k_serializedLength];
    ssize_t got = read(fd, bytes, k_serializedLength);
    // 0 at end of file and -1 leave the object unchanged; a short read is applied in part and its
    // count returned as is.
    if (got > 0) {
        FromBytes(bytes, static_cast<size_t>(got));
    }
    return got;
}

size_t Ipv4Prefix::Read(FILE* f)
{
    // A null FILE* is refused like the address class does, rather than
    // handed to fread.
    if (!f) {
        return 0;
    }
    uint8_t bytes[k_serializedLength];
    size_t items = fread(bytes, k_serializedLength, 1, f);
    // Read as one 5-byte item, so a short record is not applied and the result is 0.
    if (items == 1) {
        FromBytes(bytes, k_serializedLength);
    }
    return items;
}

ssize_t Ipv4Prefix::Write(int fd) const
{
    uint8_t bytes[k_serializedLength];
    ToBytes(bytes);
    return write(fd, bytes, k_serializedLength);
}

size_t Ipv4Prefix::Write(FILE* f) const
{
    if (!f) {
        return 0;
    }
    uint8_t bytes[k_serializedLength];
    ToBytes(bytes);
    return fwrite(bytes, k_serializedLength, 1, f);
}

std::ostream& Ipv4Prefix::Write(std::ostream& os) const
{
    if (!os.fail()) {
        uint8_t bytes[k_serializedLength];
        ToBytes(bytes);
        os.write(reinterpret_cast<const char*>(bytes), k_serializedLength);
    }
    return os;
}

int Ipv4Prefix::Read(gzFile gzf)
{
    if (!gzf) {
        return -1;
    }
    uint8_t bytes[k_serializedLength];
    int got = gzread(gzf, bytes, k_serializedLength);
    if (got > 0) {
        FromBytes(bytes, static_cast<size_t>(got));
    }
    // Partial data is applied but reported as -1, so callers see success only for a full 5-byte
    // record.
    return got == static_cast<int>(k_serializedLength) ? got : -1;
}

int Ipv4Prefix::Write(gzFile gzf) const
{
    if (!gzf) {
        return -1;
    }
    uint8_t bytes[k_serializedLength];
    ToBytes(bytes);
    int put = gzwrite(gzf, bytes, k_serializedLength);
    return put == static_cast<int>(k_serializedLength) ? put : -1;
}

int Ipv4Prefix::BZRead(BZFILE* bzf)
{
    if (!bzf) {
        return -1;
    }
    uint8_t bytes[k_serializedLength];
    int got = BZ2_bzread(bzf, bytes, k_serializedLength);
    if (got > 0) {
        FromBytes(bytes, static_cast<size_t>(got));
    }
    return got == static_cast<int>(k_serializedLength) ? got : -1;
}

int Ipv4Prefix::BZWrite(BZFILE* bzf) const
{
    if (!bzf) {
        return -1;
    }
    uint8_t bytes[k_serializedLength];
    ToBytes(bytes);
    int put = BZ2_bzwrite(bzf, bytes, k_serializedLength);
    return put == static_cast<int>(k_serializedLength) ? put : -1;
}

std::ostream& operator<<(std::ostream& os, const Ipv4Prefix& prefix)
{
    std::ostringstream text;
    // The length is cast because a uint8_t would print as a character; building the text first
    // hands it to os as one string, so a width setting applies to the whole prefix.
    text << prefix.Network() << "/" << static_cast<unsigned>(prefix.MaskLength());
    return os << text.str();
}

std::pair<bool, Ipv4Prefix> Aggregate(const Ipv4Prefix& a, const Ipv4Prefix& b)
{
    const std::pair<bool, Ipv4Prefix> none(false, NoPrefix());
    if (a.Adjacent(b) && a.MaskLength() == b.MaskLength()) {
        uint8_t length = a.MaskLength();
        // A /0 has no parent, and length - 1 would wrap.
        if (length == 0) {
            return none;
        }
        // Two neighbours merge only when they are the two halves of one
        // parent prefix.
        Ipv4Prefix parent(b.Network(), static_cast<uint8_t>(length - 1));
        if (parent.Contains(a) && parent.Contains(b)) {
            return std::make_pair(true, parent);
        }
        return none;
    }
    // Otherwise the result is whichever prefix contains the other; identical prefixes return a.
    if (a.Contains(b)) {
        return std::make_pair(true, a);
    }
    if (b.Contains(a)) {
        return std::make_pair(true, b);
    }
    return none;
}

std::vector<Ipv4Prefix> RangeToPrefixes(const Ipv4Address& first, const Ipv4Address& last)
{
    uint32_t low = ntohl(first.Raw());
    uint32_t high = ntohl(last.Raw());
    // Reversed bounds are swapped rather than refused.
    if (low > high) {
        std::swap(low, high);
    }

    std::vector<Ipv4Prefix> prefixes;
    for (;;) {
        // The largest prefix that starts at low and does not pass high.
        unsigned length = 32;
        for (int candidate = 31; candidate >= 0; --candidate) {
            uint32_t mask = HostMask(static_cast<unsigned>(candidate));
            if ((low & mask) != low || (low | ~mask) > high) {
                break;
            }
            length = static_cast<unsigned>(candidate);
        }
        prefixes.push_back(Ipv4Prefix(Ipv4Address(htonl(low)), static_cast<uint8_t>(length)));
        uint32_t end = low | ~HostMask(length);
        if (end >= high) {
            break;
        }
        low = end + 1;
    }
    return prefixes;
}

}  // namespace Tav
