// Tav::Ipv4Address: one IPv4 address, a small value type.
//
// Holds the address in network byte order (1.2.3.4 is the bytes 01 02 03 04
// in memory). Text goes through the C library's inet_addr/inet_ntoa: text
// that inet_addr refuses becomes 255.255.255.255. Serialized as the 4
// address bytes, unchanged, on every channel. Nothing is logged or thrown.
//
// Not synchronised; copy freely.
#ifndef TAV_IPV4ADDRESS_HH
#define TAV_IPV4ADDRESS_HH

#include <cstdint>
#include <ostream>
#include <string>

#include "TavIpAddress.hh"

typedef uint32_t ipv4addr_t;  // network byte order

namespace Tav {

class Ipv4Address : public IpAddress
{
public:
    Ipv4Address();
    Ipv4Address(ipv4addr_t addr);
    // "" gives 0.0.0.0; otherwise inet_addr(), with INADDR_NONE on refusal.
    Ipv4Address(const std::string& addr);

    ipv4addr_t Raw() const { return _addr; }
    bool IsV6() const { return false; }

    std::istream& Read(std::istream& is) override;
    ssize_t Read(int fd) override;
    size_t Read(FILE* f) override;
    operator std::string() const override;
    uint32_t StreamedLength() const override { return 4; }
    std::ostream& Write(std::ostream& os) const override;
    ssize_t Write(int fd) const override;
    size_t Write(FILE* f) const override;
    int Read(gzFile gzf) override;
    int Write(gzFile gzf) const override;
    int BZRead(BZFILE* bzf) override;
    int BZWrite(BZFILE* bzf) const override;

    bool operator==(const Ipv4Address& a) const { return _addr == a._addr; }
    bool operator!=(const Ipv4Address& a) const { return _addr != a._addr; }
    // Ordering compares host-order values.
    bool operator<(const Ipv4Address& a) const;
    bool operator>(const Ipv4Address& a) const;
    bool operator<=(const Ipv4Address& a) const;
    bool operator>=(const Ipv4Address& a) const;
    Ipv4Address& operator&=(const Ipv4Address& a);
    Ipv4Address& operator++();
    Ipv4Address operator++(int);
    Ipv4Address& operator--();
    Ipv4Address operator--(int);
    Ipv4Address& operator+=(uint32_t n);
    Ipv4Address& operator-=(uint32_t n);
    // Bit 0 is the most significant bit of the dotted form.
    bool BitIsSet(int8_t bitNum) const;
    int GetBit(int bitNum) const;
    static uint8_t MaxKeyBits() { return 32; }

    // Sum of the two 16-bit halves as they lie in memory, in host order,
    // not folded (0 to 131070).
    uint32_t IpSum() const;

protected:
    uint32_t _addr;
};

std::ostream& operator<<(std::ostream& os, const Ipv4Address& addr);
Ipv4Address operator&(const Ipv4Address& a, const Ipv4Address& b);

}  // namespace Tav

#endif
