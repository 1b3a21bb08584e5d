// The IPv4 address and prefix classes on outside input. The first byte picks
// the form:
//   even: the rest is text, as a user or a daemon's answer gives it (the
//         watcher's group, a prefix): Ipv4Address(text), Ipv4Prefix(text);
//   odd:  the rest is serialized bytes: two addresses and a prefix read from
//         a stream, a pipe, a FILE*, a gzip and a bzip2 handle, then every
//         operation on them (a read prefix may have a length above 32 and
//         host bits set).
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - an address is inet_addr of the text ("" is 0.0.0.0), and its dotted
//   form reads back to it;
// - a parsed prefix follows the parsing rules, restated here on their own
//   (split at "/", short forms padded with ".0", atoi length in 8 bits),
//   has no bit beyond its mask, and reads back from both of its texts;
// - the channels read the same bytes; RangeToPrefixes covers exactly the
//   range with aligned, ascending, adjoining prefixes; Aggregate covers both.
#include <arpa/inet.h>
#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TavFuzzSupport.hh"
#include "TavIpv4Address.hh"
#include "TavIpv4Prefix.hh"

using Tav::Ipv4Address;
using Tav::Ipv4Prefix;

namespace {

uint32_t HostMask(unsigned length)
{
    return length == 0 ? 0 : length >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - length);
}

// Splits as the prefix parser does: empty pieces between separators stay, a
// separator at the very end adds none, an empty text gives none.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    if (s.empty())
        return out;
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(s[i]);
        }
    }
    if (s.back() != sep)
        out.push_back(cur);
    return out;
}

void CheckText(const std::string& text)
{
    const std::string cText = text.c_str();  // what the C library sees
    Ipv4Address address(text);
    const uint32_t expected = text.empty() ? 0 : inet_addr(cText.c_str());
    if (address.Raw() != expected)
        TavFuzz::Die("Ipv4Address(text) is not inet_addr of the text");
    if (!(Ipv4Address(static_cast<std::string>(address)) == address))
        TavFuzz::Die("the dotted form does not read back");

    Ipv4Prefix prefix(text);
    const uint8_t length = prefix.MaskLength();
    if (length > 32 || (ntohl(prefix.Network().Raw()) & ~HostMask(length)) != 0)
        TavFuzz::Die("a parsed prefix has bits beyond its mask");

    const std::vector<std::string> pieces = Split(text, '/');
    if (pieces.empty() || pieces.size() > 2) {
        if (!(prefix == Ipv4Prefix(Ipv4Address(0xFFFFFFFFu), 32)))
            TavFuzz::Die("unreadable prefix text is not 255.255.255.255/32");
    } else {
        std::string a = pieces[0];
        const size_t parts = Split(a, '.').size();
        for (size_t n = parts; n < 4; ++n) a += ".0";
        const unsigned len = pieces.size() == 2 ? static_cast<uint8_t>(std::atoi(pieces[1].c_str()))
                                                : static_cast<uint8_t>(8 * parts);
        const std::string ca = a.c_str();
        const uint32_t net = inet_addr(ca.c_str()) & htonl(HostMask(len));
        if (len <= 32 && (prefix.Network().Raw() != net || length != len))
            TavFuzz::Die("Ipv4Prefix(text) differs from the parsing rules");
    }

    std::ostringstream os;
    os << prefix;
    if (os.str() != prefix.ToString() || !(Ipv4Prefix(prefix.ToString()) == prefix) ||
        !(Ipv4Prefix(prefix.ToShortString()) == prefix))
        TavFuzz::Die("a prefix does not read back from its texts");
}

bool SamePrefix(const Ipv4Prefix& a, const Ipv4Prefix& b)
{
    return a.Network().Raw() == b.Network().Raw() && a.MaskLength() == b.MaskLength();
}

void CheckRange(const Ipv4Address& first, const Ipv4Address& last)
{
    uint32_t lo = ntohl(first.Raw());
    uint32_t hi = ntohl(last.Raw());
    if (lo > hi)
        std::swap(lo, hi);
    const std::vector<Ipv4Prefix> range = Tav::RangeToPrefixes(first, last);
    uint64_t next = lo;
    for (const Ipv4Prefix& p : range) {
        const uint32_t net = ntohl(p.Network().Raw());
        const uint32_t mask = HostMask(p.MaskLength());
        if (p.MaskLength() > 32 || net != next || (net & ~mask) != 0)
            TavFuzz::Die("RangeToPrefixes: a gap, an overlap or a misaligned prefix");
        next = static_cast<uint64_t>(net | ~mask) + 1;
    }
    if (range.empty() || next != static_cast<uint64_t>(hi) + 1 || range.size() > 62)
        TavFuzz::Die("RangeToPrefixes does not cover exactly the range");
}

void Operate(const Ipv4Prefix& p, const Ipv4Prefix& q, const Ipv4Address& a)
{
    (void)p.ToString();
    (void)p.ToShortString();
    std::ostringstream os;
    os << p << a;
    (void)a.IpSum();
    (void)static_cast<std::string>(a);
    (void)p.Contains(a);
    (void)p.Contains(q);
    (void)p.Adjacent(q);
    (void)(p < q);
    (void)(p > q);
    (void)p.Netmask();
    (void)p.LastAddress();
    Ipv4Prefix up = p;
    ++up;
    up++;
    Ipv4Prefix down = p;
    --down;
    down--;
    const std::pair<bool, Ipv4Prefix> both = Tav::Aggregate(p, q);
    if (both.first && p.MaskLength() <= 32 && q.MaskLength() <= 32 &&
        (!both.second.Contains(p) || !both.second.Contains(q)))
        TavFuzz::Die("Aggregate does not cover both prefixes");
}

void CheckBytes(const std::string& bytes)
{
    // Two addresses (8 bytes) and a prefix (5 bytes).
    if (bytes.size() < 13)
        return;
    Ipv4Address a1, a2;
    Ipv4Prefix p, q;
    std::istringstream is(bytes);
    a1.Read(is);
    a2.Read(is);
    p.Read(is);
    if (!is)
        TavFuzz::Die("stream read of 13 bytes failed");

    // The same bytes through a pipe, a FILE*, gzip and bzip2 handles.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        TavFuzz::Die("pipe");
    TavFuzz::Fd in(pipeFds[0]);
    if (!TavFuzz::WriteAll(pipeFds[1], bytes.data(), 13))
        TavFuzz::Die("write to pipe");
    close(pipeFds[1]);
    Ipv4Address f1, f2;
    if (f1.Read(in.Get()) != 4 || f2.Read(in.Get()) != 4 || q.Read(in.Get()) != 5 || !(f1 == a1) ||
        !(f2 == a2) || !SamePrefix(q, p))
        TavFuzz::Die("descriptor reads differ from stream reads");

    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (f == nullptr)
        TavFuzz::Die("fmemopen");
    Ipv4Prefix r;
    if (f1.Read(f) != 1 || f2.Read(f) != 1 || r.Read(f) != 1 || !SamePrefix(r, p))
        TavFuzz::Die("FILE* reads differ from stream reads");
    fclose(f);

    for (int kind = 0; kind < 2; ++kind) {
        if (pipe(pipeFds) != 0)
            TavFuzz::Die("pipe");
        if (!TavFuzz::WriteAll(pipeFds[1], bytes.data(),
                               bytes.size() < 60000 ? bytes.size() : 60000))
            TavFuzz::Die("write to pipe");
        close(pipeFds[1]);
        Ipv4Prefix c;
        Ipv4Address ca;
        if (kind == 0) {
            gzFile gz = gzdopen(pipeFds[0], "rb");
            if (gz == nullptr)
                TavFuzz::Die("gzdopen");
            ca.Read(gz);
            c.Read(gz);
            gzclose(gz);
        } else {
            BZFILE* bz = BZ2_bzdopen(pipeFds[0], "rb");
            if (bz == nullptr)
                TavFuzz::Die("BZ2_bzdopen");
            ca.BZRead(bz);
            c.BZRead(bz);
            BZ2_bzclose(bz);
        }
        Operate(c, p, ca);
    }

    Operate(p, q, a1);
    CheckRange(a1, a2);
    Ipv4Prefix fromAddress(a1, p.MaskLength());
    (void)fromAddress;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0)
        CheckText(rest);
    else
        CheckBytes(rest);
    return 0;
}
