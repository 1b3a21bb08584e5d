// Tav::Ipv4Prefix: an IPv4 network prefix (network address and mask length
// 0 to 32), a small value type.
//
// The network is always stored masked: no bit beyond the mask length is set.
// Text that cannot be read as a prefix gives 255.255.255.255/32, which is
// also the "no result" value of Aggregate. Serialized as 5 bytes on every
// channel: the 4 network bytes in network order, then the mask length.
// Nothing is logged or thrown.
//
// Not synchronised; copy freely.
#ifndef TAV_IPV4PREFIX_HH
#define TAV_IPV4PREFIX_HH

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TavBZ2Readable.hh"
#include "TavBZ2Writable.hh"
#include "TavGZReadable.hh"
#include "TavGZWritable.hh"
#include "TavIpv4Address.hh"
#include "TavReadable.hh"
#include "TavWritable.hh"

namespace Tav {

class Ipv4Prefix : public Readable,
                   public Writable,
                   public GZReadable,
                   public GZWritable,
                   public BZ2Readable,
                   public BZ2Writable
{
  public:
    // 0.0.0.0/0.
    Ipv4Prefix();
    // address/32.
    Ipv4Prefix(const Ipv4Address& address);
    // (network AND netmask)/maskLength; a length above 32 gives
    // 255.255.255.255/32.
    Ipv4Prefix(const Ipv4Address& network, uint8_t maskLength);
    // As Set with a netmask: the netmask's one bits must be contiguous from
    // the top (asserted).
    Ipv4Prefix(const Ipv4Address& network, const Ipv4Address& netmask);
    // "10.1.0.0/16", or short forms: "10/8", "172.16/12", "10.1" (a length
    // of 8 per dotted part when no "/" is given). Unreadable text, or a
    // length above 32, gives 255.255.255.255/32.
    Ipv4Prefix(const std::string& prefix);

    // False, with nothing changed, for a length above 32.
    bool Set(const Ipv4Address& network, uint8_t maskLength);
    // Precondition: netmask's one bits are contiguous from the top; a
    // violation stops the program through an assertion. Returns true.
    bool Set(const Ipv4Address& network, const Ipv4Address& netmask);

    Ipv4Address Network() const { return Ipv4Address(_network); }
    Ipv4Address Netmask() const;
    uint8_t MaskLength() const { return _maskLength; }
    // The network with every host bit set.
    Ipv4Address LastAddress() const;

    bool Contains(const Ipv4Address& address) const;
    // True when other lies entirely inside this prefix.
    bool Contains(const Ipv4Prefix& other) const;
    // True when one prefix begins right after the other ends.
    bool Adjacent(const Ipv4Prefix& other) const;

    // Networks as host-order numbers; on equal networks the shorter length
    // comes first.
    bool operator<(const Ipv4Prefix& p) const;
    bool operator>(const Ipv4Prefix& p) const;
    bool operator==(const Ipv4Prefix& p) const;
    bool operator!=(const Ipv4Prefix& p) const;

    // Step to the next or previous prefix of the same length; a prefix at
    // the top (or bottom) of the address space stays where it is.
    Ipv4Prefix& operator++();
    Ipv4Prefix& operator--();
    Ipv4Prefix operator++(int);
    Ipv4Prefix operator--(int);

    // "10.1.0.0/16".
    std::string ToString() const;
    // Only the bytes the length covers: "10/8", "192.168.1/24".
    std::string ToShortString() const;

    // Stream: nothing on a failed or bad stream. Descriptor: the read() or
    // write() result. FILE*: 1 on success (0 for a null FILE*). gzFile and
    // BZFILE*: 5 when all 5 bytes moved, otherwise -1 (also for a null
    // handle). A short read leaves part of the prefix overwritten; the
    // length byte is stored as it arrives.
    std::istream& Read(std::istream& is) override;
    ssize_t Read(int fd) override;
    size_t Read(FILE* f) override;
    ssize_t Write(int fd) const override;
    size_t Write(FILE* f) const override;
    std::ostream& Write(std::ostream& os) const override;
    int Read(gzFile gzf) override;
    int Write(gzFile gzf) const override;
    int BZRead(BZFILE* bzf) override;
    int BZWrite(BZFILE* bzf) const override;
    uint32_t StreamedLength() const override { return 5; }

  protected:
    ipv4addr_t _network;
    uint8_t _maskLength;

  private:
    // The 5 serialized bytes, written out explicitly rather than taken from
    // the object's layout.
    void ToBytes(uint8_t* bytes) const;
    // Stores the first count (at most 5) bytes of a serialized prefix.
    void FromBytes(const uint8_t* bytes, size_t count);
};

std::ostream& operator<<(std::ostream& os, const Ipv4Prefix& prefix);

// (true, p) with one prefix p covering both a and b: the larger of the two
// when one contains the other, or the common parent of two adjacent
// prefixes of the same length that are its two halves. Otherwise
// (false, 255.255.255.255/32).
std::pair<bool, Ipv4Prefix> Aggregate(const Ipv4Prefix& a, const Ipv4Prefix& b);

// The fewest prefixes covering exactly the inclusive range between the two
// addresses (in either order), in ascending order.
std::vector<Ipv4Prefix> RangeToPrefixes(const Ipv4Address& first, const Ipv4Address& last);

}  // namespace Tav

#endif
