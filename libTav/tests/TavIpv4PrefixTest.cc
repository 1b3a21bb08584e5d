// Tav::Ipv4Prefix: text forms, containment, ordering and stepping, the
// merging and range-splitting rules, and the 5-byte serialized form.
//
// The Differential test compares RangeToPrefixes, Aggregate and Contains
// with data/ipv4prefix_cases.txt, which data/ipv4prefix_cases.py produces
// from Python's ipaddress module (fixed seed); regenerate it with
//     python3 data/ipv4prefix_cases.py > data/ipv4prefix_cases.txt
#include "TavIpv4Prefix.hh"

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cerrno>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "TavTestSupport.hh"

namespace {

using Tav::Ipv4Address;
using Tav::Ipv4Prefix;

// Builds an address by the same inet_addr-style parse that Ipv4Address tests.
Ipv4Address A(const char* text)
{
    return Ipv4Address(std::string(text));
}

Ipv4Prefix P(const std::string& text)
{
    return Ipv4Prefix(text);
}

// Joins the ToString() forms with single spaces and no leading space. An empty vector gives "".
std::string Joined(const std::vector<Ipv4Prefix>& prefixes)
{
    std::string out;
    for (const auto& p : prefixes) {
        out += (out.empty() ? "" : " ") + p.ToString();
    }
    return out;
}

TEST(Ipv4Prefix, ParsesFullAndShortForms)
{
    struct Case
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"224.0.0.0/4", "224.0.0.0/4"},
        {"10.1.2.3/8", "10.0.0.0/8"},  // host bits dropped
        {"10/8", "10.0.0.0/8"},
        {"172.16/12", "172.16.0.0/12"},
        {"10.0.0.0/0", "0.0.0.0/0"},
        {"10.0.0.0/", "10.0.0.0/32"},  // a trailing "/" adds no piece
        {"10", "10.0.0.0/8"},          // 8 bits per dotted part given
        {"10.1", "10.1.0.0/16"},
        {"10.1.2", "10.1.2.0/24"},
        {"10.1.2.3", "10.1.2.3/32"},
        {"010/8", "8.0.0.0/8"},  // address parts as inet_addr reads them
        {"0x0a.1/16", "10.1.0.0/16"},
        {"10/264", "10.0.0.0/8"},  // the length keeps its low 8 bits
        {"10.0.0.0/abc", "0.0.0.0/0"},
        {"a.b/16", "255.255.0.0/16"},  // unparseable address
        {"", "255.255.255.255/32"},
        {"1/2/3", "255.255.255.255/32"},
        {"255.255.255.255/32", "255.255.255.255/32"},
        {"10/33", "255.255.255.255/32"},      // length above 32
        {"1.2.3.4.5", "255.255.255.255/32"},  // five parts: length 40
        {"1.2.3.4.5/8", "255.0.0.0/8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P(c.text).ToString(), c.expected) << '"' << c.text << '"';
    }
}

TEST(Ipv4Prefix, BuildsFromAddressLengthAndNetmask)
{
    EXPECT_EQ(Ipv4Prefix().ToString(), "0.0.0.0/0");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3")).ToString(), "10.1.2.3/32");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), uint8_t(20)).ToString(), "10.1.0.0/20");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), uint8_t(0)).ToString(), "0.0.0.0/0");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), uint8_t(33)).ToString(), "255.255.255.255/32");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), A("255.255.255.0")).ToString(), "10.1.2.0/24");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), A("0.0.0.0")).ToString(), "0.0.0.0/0");
    EXPECT_EQ(Ipv4Prefix(A("10.1.2.3"), A("255.255.255.255")).ToString(), "10.1.2.3/32");
    EXPECT_EQ(Ipv4Prefix(A("10.255.2.3"), A("255.224.0.0")).ToString(), "10.224.0.0/11");
    EXPECT_EQ(Ipv4Prefix(A("192.168.1.1"), A("128.0.0.0")).ToString(), "128.0.0.0/1");
}

TEST(Ipv4PrefixDeathTest, RefusesANonContiguousNetmask)
{
    // A netmask with a gap in its ones stops the process through an assertion. The assertion text
    // must match the pattern, both when constructing and when calling Set.
    EXPECT_DEATH(Ipv4Prefix(A("10.1.2.3"), A("255.0.255.0")),
                 "\\(mask >> \\(32 - remainingBits\\)\\) & 0x1");
    Ipv4Prefix p;
    EXPECT_DEATH(p.Set(A("10.1.2.3"), A("0.255.255.255")),
                 "\\(mask >> \\(32 - remainingBits\\)\\) & 0x1");
}

TEST(Ipv4Prefix, SetRefusesALengthAbove32)
{
    Ipv4Prefix p(std::string("10.0.0.0/8"));
    EXPECT_FALSE(p.Set(A("10.0.0.1"), 33));
    EXPECT_EQ(p.ToString(), "10.0.0.0/8");
    EXPECT_TRUE(p.Set(A("10.0.0.1"), 31));
    EXPECT_EQ(p.ToString(), "10.0.0.0/31");
    EXPECT_TRUE(p.Set(A("10.0.0.1"), A("255.255.0.0")));
    EXPECT_EQ(p.ToString(), "10.0.0.0/16");
}

TEST(Ipv4Prefix, AnswersNetmaskAndLastAddress)
{
    struct Case
    {
        const char* prefix;
        const char* netmask;
        const char* last;
    } cases[] = {
        {"0.0.0.0/0", "0.0.0.0", "255.255.255.255"},
        {"128.0.0.0/1", "128.0.0.0", "255.255.255.255"},
        {"10.0.0.0/8", "255.0.0.0", "10.255.255.255"},
        {"172.16.0.0/12", "255.240.0.0", "172.31.255.255"},
        {"192.168.1.0/24", "255.255.255.0", "192.168.1.255"},
        {"10.0.0.6/31", "255.255.255.254", "10.0.0.7"},
        {"10.1.2.3/32", "255.255.255.255", "10.1.2.3"},
    };
    for (const auto& c : cases) {
        Ipv4Prefix p = P(c.prefix);
        EXPECT_EQ(static_cast<std::string>(p.Netmask()), c.netmask) << c.prefix;
        EXPECT_EQ(static_cast<std::string>(p.LastAddress()), c.last) << c.prefix;
        EXPECT_EQ(static_cast<std::string>(p.Network()),
                  std::string(c.prefix).substr(0, std::string(c.prefix).find('/')));
    }
    EXPECT_EQ(P("10.0.0.0/8").MaskLength(), 8);
    // A prefix serializes to 5 bytes: four address bytes plus one length byte.
    EXPECT_EQ(P("10.0.0.0/8").StreamedLength(), 5u);
}

TEST(Ipv4Prefix, ContainsAddressesAndPrefixes)
{
    Ipv4Prefix multicast(std::string("224.0.0.0/4"));
    EXPECT_TRUE(multicast.Contains(A("224.0.0.42")));
    EXPECT_TRUE(multicast.Contains(A("239.255.255.255")));
    EXPECT_FALSE(multicast.Contains(A("223.255.255.255")));
    EXPECT_FALSE(multicast.Contains(A("240.0.0.0")));

    // The cases check that a prefix contains itself and any longer prefix inside it, but not a
    // shorter one or one in another network. The /0 contains every prefix.
    EXPECT_TRUE(P("10.0.0.0/8").Contains(P("10.1.0.0/16")));
    EXPECT_TRUE(P("10.0.0.0/8").Contains(P("10.0.0.0/8")));
    EXPECT_FALSE(P("10.1.0.0/16").Contains(P("10.0.0.0/8")));
    EXPECT_FALSE(P("10.0.0.0/8").Contains(P("11.0.0.0/16")));
    EXPECT_TRUE(Ipv4Prefix().Contains(P("255.255.255.255/32")));
}

TEST(Ipv4Prefix, TellsNeighbours)
{
    EXPECT_TRUE(P("10.0.0.0/25").Adjacent(P("10.0.0.128/25")));
    EXPECT_TRUE(P("10.0.0.128/25").Adjacent(P("10.0.0.0/25")));
    EXPECT_TRUE(P("10.0.0.128/25").Adjacent(P("10.0.1.0/24")));
    EXPECT_FALSE(P("10.0.0.0/24").Adjacent(P("10.0.2.0/24")));
    EXPECT_FALSE(P("10.0.0.0/24").Adjacent(P("10.0.0.0/24")));
    // Nothing follows 255.255.255.255: the top prefix is neither its own
    // neighbour nor that of a prefix holding it.
    EXPECT_FALSE(P("255.255.255.255/32").Adjacent(P("255.255.255.255/32")));
    EXPECT_FALSE(P("255.255.255.0/24").Adjacent(P("255.255.255.255/32")));
    EXPECT_FALSE(Ipv4Prefix().Adjacent(Ipv4Prefix()));
    EXPECT_TRUE(P("255.255.255.254/32").Adjacent(P("255.255.255.255/32")));
    EXPECT_TRUE(P("0.0.0.0/1").Adjacent(P("128.0.0.0/1")));
}

TEST(Ipv4Prefix, OrdersByNetworkThenLength)
{
    Ipv4Prefix a(std::string("10.0.0.0/24")), b(std::string("10.0.0.0/25")),
        c(std::string("10.0.1.0/24"));
    // The network is compared first, in host order; for equal networks the shorter length comes
    // first, so /24 comes before /25.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(c > b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a > a);
    EXPECT_TRUE(a == P("10.0.0.0/24"));
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a != P("10.0.0.0/24"));
    // Host order, not the network-order raw value.
    EXPECT_TRUE(P("1.0.0.2/32") < P("2.0.0.1/32"));
    EXPECT_TRUE(P("0.0.0.255/32") < P("0.0.1.0/32"));
}

TEST(Ipv4Prefix, StepsThroughPrefixesOfOneLength)
{
    Ipv4Prefix p(std::string("10.0.0.0/24"));
    // A step moves by the block size 2^(32 − length), so a /24 moves by 256.
    EXPECT_EQ((++p).ToString(), "10.0.1.0/24");
    EXPECT_EQ((--p).ToString(), "10.0.0.0/24");
    EXPECT_EQ((p++).ToString(), "10.0.0.0/24");
    EXPECT_EQ(p.ToString(), "10.0.1.0/24");
    EXPECT_EQ((p--).ToString(), "10.0.1.0/24");
    EXPECT_EQ(p.ToString(), "10.0.0.0/24");

    Ipv4Prefix top(std::string("255.255.255.0/24"));
    // Unlike Ipv4Address, a prefix does not wrap. Stepping past the top or the bottom leaves it
    // unchanged, and /0 never moves.
    EXPECT_EQ((++top).ToString(), "255.255.255.0/24");
    Ipv4Prefix bottom(std::string("0.0.0.0/24"));
    EXPECT_EQ((--bottom).ToString(), "0.0.0.0/24");
    Ipv4Prefix all;
    EXPECT_EQ((++all).ToString(), "0.0.0.0/0");
    EXPECT_EQ((--all).ToString(), "0.0.0.0/0");
    Ipv4Prefix carry(std::string("10.255.255.255/32"));
    EXPECT_EQ((++carry).ToString(), "11.0.0.0/32");
}

TEST(Ipv4Prefix, PrintsLongAndShortText)
{
    struct Case
    {
        const char* prefix;
        const char* full;
        const char* shortText;
    } cases[] = {
        {"255.255.255.255/32", "255.255.255.255/32", "255.255.255.255/32"},
        {"0.0.0.0/0", "0.0.0.0/0", "0/0"},
        {"10.0.0.0/8", "10.0.0.0/8", "10/8"},
        {"10.128.0.0/9", "10.128.0.0/9", "10.128/9"},
        {"172.16.0.0/16", "172.16.0.0/16", "172.16/16"},
        {"192.168.1.0/24", "192.168.1.0/24", "192.168.1/24"},
        {"192.168.1.128/25", "192.168.1.128/25", "192.168.1.128/25"},
        {"10.1.2.3/32", "10.1.2.3/32", "10.1.2.3/32"},
    };
    for (const auto& c : cases) {
        Ipv4Prefix p = P(c.prefix);
        EXPECT_EQ(p.ToString(), c.full);
        EXPECT_EQ(p.ToShortString(), c.shortText);
        std::ostringstream os;
        os << p;
        EXPECT_EQ(os.str(), c.full);
    }
    // Written as one piece, so a field width applies to the whole text.
    std::ostringstream padded;
    padded << std::setw(12) << P("10.0.0.0/8");
    EXPECT_EQ(padded.str(), "  10.0.0.0/8");
}

TEST(Ipv4Prefix, AggregatesHalvesAndContainedPrefixes)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool ok;
        const char* result;
    } cases[] = {
        {"10.0.0.0/25", "10.0.0.128/25", true, "10.0.0.0/24"},
        {"10.0.0.128/25", "10.0.0.0/25", true, "10.0.0.0/24"},
        {"10.0.0.128/25", "10.0.1.0/25", false, "255.255.255.255/32"},
        {"10.0.0.0/8", "10.1.0.0/16", true, "10.0.0.0/8"},
        {"10.1.0.0/16", "10.0.0.0/8", true, "10.0.0.0/8"},
        {"10.0.0.0/24", "10.0.0.0/24", true, "10.0.0.0/24"},
        {"10.0.0.0/24", "10.0.2.0/24", false, "255.255.255.255/32"},
        {"0.0.0.0/1", "128.0.0.0/1", true, "0.0.0.0/0"},
        {"255.255.255.255/32", "255.255.255.255/32", true, "255.255.255.255/32"},
    };
    for (const auto& c : cases) {
        auto got = Tav::Aggregate(P(c.a), P(c.b));
        EXPECT_EQ(got.first, c.ok) << c.a << " " << c.b;
        EXPECT_EQ(got.second.ToString(), c.result) << c.a << " " << c.b;
    }
}

TEST(Ipv4Prefix, SplitsRangesIntoFewestPrefixes)
{
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("10.0.0.1"), A("10.0.0.6"))),
              "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32");
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("10.0.0.6"), A("10.0.0.1"))),
              "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32");
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("10.0.0.0"), A("10.0.0.255"))), "10.0.0.0/24");
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("0.0.0.0"), A("255.255.255.255"))), "0.0.0.0/0");
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("255.255.255.255"), A("255.255.255.255"))),
              "255.255.255.255/32");
    EXPECT_EQ(Joined(Tav::RangeToPrefixes(A("255.255.255.254"), A("255.255.255.255"))),
              "255.255.255.254/31");
}

// Expected values from Python's ipaddress (see the top of this file).
TEST(Ipv4Prefix, Differential)
{
    std::string dir;
    // The data file is found through TAV_SOURCE_DIR when that is set. Otherwise it is looked for
    // beside this source file's compile-time path.
    if (const char* src = getenv("TAV_SOURCE_DIR")) {
        dir = std::string(src) + "/libTav/tests";
    } else {
        std::string self = __FILE__;
        dir = self.substr(0, self.rfind('/'));
    }
    std::ifstream cases(dir + "/data/ipv4prefix_cases.txt");
    ASSERT_TRUE(cases.is_open()) << dir;

    std::string line;
    int checked = 0;
    while (std::getline(cases, line)) {
        std::istringstream fields(line);
        std::string kind, a, b;
        // Each line holds a kind, two operands, and then the expected values for that kind.
        fields >> kind >> a >> b;
        if (kind == "range") {
            std::string expected, p;
            // For "range", every remaining token is an expected prefix, joined in the same form
            // that Joined produces.
            while (fields >> p) {
                expected += (expected.empty() ? "" : " ") + p;
            }
            EXPECT_EQ(Joined(Tav::RangeToPrefixes(A(a.c_str()), A(b.c_str()))), expected) << line;
        } else if (kind == "contains_addr") {
            // The flag starts at −1, so a missing flag makes the expected value false.
            int flag = -1;
            fields >> flag;
            EXPECT_EQ(P(a).Contains(A(b.c_str())), flag == 1) << line;
        } else if (kind == "contains_prefix") {
            int flag = -1;
            fields >> flag;
            EXPECT_EQ(P(a).Contains(P(b)), flag == 1) << line;
        } else if (kind == "aggregate") {
            int flag = -1;
            std::string result;
            // For "aggregate", the flag is followed by the expected result prefix.
            fields >> flag >> result;
            auto got = Tav::Aggregate(P(a), P(b));
            EXPECT_EQ(got.first, flag == 1) << line;
            EXPECT_EQ(got.second.ToString(), result) << line;
        } else {
            // An unknown kind fails the test and is left out of the count.
            ADD_FAILURE() << "unknown line: " << line;
            continue;
        }
        ++checked;
    }
    // A file that is present but checks nothing must still fail.
    EXPECT_GT(checked, 0);
}

// These are the address bytes in network order followed by the length byte 0x10, which is 16. The
// trailing NUL is never sent, because every use passes 5.
const char k_prefixBytes[] = "\xC0\xA8\x00\x00\x10";  // 192.168.0.0/16

TEST(Ipv4Prefix, SerializesOnADescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(P("192.168.0.0/16").Write(fds[1]), 5);
    char raw[8];
    ASSERT_EQ(read(fds[0], raw, sizeof(raw)), 5);
    EXPECT_EQ(std::string(raw, 5), std::string(k_prefixBytes, 5));

    ASSERT_EQ(write(fds[1], k_prefixBytes, 5), 5);
    Ipv4Prefix back;
    EXPECT_EQ(back.Read(fds[0]), 5);
    EXPECT_EQ(back.ToString(), "192.168.0.0/16");

    // The length byte is stored as it arrives.
    ASSERT_EQ(write(fds[1], "\x0A\x00\x00\x00\x28", 5), 5);
    EXPECT_EQ(back.Read(fds[0]), 5);
    EXPECT_EQ(back.MaskLength(), 40);
    close(fds[0]);
    close(fds[1]);

    // The descriptor goes to the system call untested.
    EXPECT_EQ(back.Write(-1), -1);
    // Unlike Ipv4Address, descriptor −1 does reach the system call, which is why errno reads
    // EBADF.
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(back.Read(-1), -1);
}

TEST(Ipv4Prefix, SerializesOnAFile)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The FILE* form returns an item count: 1 for one whole prefix, 0 at end of file or for a null
    // FILE*.
    EXPECT_EQ(P("192.168.0.0/16").Write(f), 1u);
    rewind(f);
    char raw[8];
    ASSERT_EQ(fread(raw, 1, sizeof(raw), f), 5u);
    EXPECT_EQ(std::string(raw, 5), std::string(k_prefixBytes, 5));
    rewind(f);
    Ipv4Prefix back;
    EXPECT_EQ(back.Read(f), 1u);
    EXPECT_EQ(back.ToString(), "192.168.0.0/16");
    EXPECT_EQ(back.Read(f), 0u);
    fclose(f);
    EXPECT_EQ(back.Write(static_cast<FILE*>(nullptr)), 0u);
    EXPECT_EQ(back.Read(static_cast<FILE*>(nullptr)), 0u);
}

TEST(Ipv4Prefix, SerializesOnAStream)
{
    std::ostringstream os;
    P("192.168.0.0/16").Write(os);
    EXPECT_EQ(os.str(), std::string(k_prefixBytes, 5));
    std::istringstream is(os.str());
    Ipv4Prefix back;
    EXPECT_TRUE(back.Read(is).good());
    EXPECT_EQ(back.ToString(), "192.168.0.0/16");

    std::ostringstream failed;
    // A stream in a failed state receives nothing.
    failed.setstate(std::ios::failbit);
    P("192.168.0.0/16").Write(failed);
    failed.clear();
    EXPECT_EQ(failed.str(), "");
    std::istringstream failedIn(std::string(k_prefixBytes, 5));
    // With badbit set on the input, Read must leave the prefix unchanged.
    failedIn.setstate(std::ios::badbit);
    Ipv4Prefix untouched(std::string("10.0.0.0/8"));
    untouched.Read(failedIn);
    EXPECT_EQ(untouched.ToString(), "10.0.0.0/8");
}

TEST(Ipv4Prefix, RoundTripsThroughAGzipFile)
{
    TavTest::TempDir dir("tavipv4prefix");
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("prefix.gz");
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(P("192.168.0.0/16").Write(out), 5);
    ASSERT_EQ(gzclose(out), Z_OK);

    std::string plain;
    ASSERT_TRUE(TavTest::ReadGzipFile(path, plain));
    EXPECT_EQ(plain, std::string(k_prefixBytes, 5));

    gzFile in = gzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Ipv4Prefix back;
    EXPECT_EQ(back.Read(in), 5);
    EXPECT_EQ(back.ToString(), "192.168.0.0/16");
    // Unlike Ipv4Address, the gzip Read returns −1 on any short read, including a clean end of
    // file with nothing left.
    EXPECT_EQ(back.Read(in), -1);  // nothing left: not all 5 bytes
    gzclose(in);

    std::string shortPath = dir.File("short.gz");
    ASSERT_TRUE(TavTest::WriteGzipFile(shortPath, std::string("\x0A\x01\x02", 3)));
    gzFile s = gzopen(shortPath.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    // A 3-byte file also gives −1, because a full prefix needs 5 bytes.
    EXPECT_EQ(back.Read(s), -1);
    gzclose(s);

    EXPECT_EQ(back.Write(static_cast<gzFile>(nullptr)), -1);
    EXPECT_EQ(back.Read(static_cast<gzFile>(nullptr)), -1);
}

TEST(Ipv4Prefix, RoundTripsThroughABzip2File)
{
    TavTest::TempDir dir("tavipv4prefix");
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("prefix.bz2");
    BZFILE* out = BZ2_bzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // BZWrite returns the byte count, 5.
    EXPECT_EQ(P("192.168.0.0/16").BZWrite(out), 5);
    BZ2_bzclose(out);

    std::string plain;
    ASSERT_TRUE(TavTest::ReadBzip2File(path, plain));
    EXPECT_EQ(plain, std::string(k_prefixBytes, 5));

    BZFILE* in = BZ2_bzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Ipv4Prefix back;
    EXPECT_EQ(back.BZRead(in), 5);
    EXPECT_EQ(back.ToString(), "192.168.0.0/16");
    BZ2_bzclose(in);

    std::string shortPath = dir.File("short.bz2");
    ASSERT_TRUE(TavTest::WriteBzip2File(shortPath, std::string("\x0A\x01\x02", 3)));
    BZFILE* s = BZ2_bzopen(shortPath.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    // A short bzip2 file gives −1, the same as gzip.
    EXPECT_EQ(back.BZRead(s), -1);
    BZ2_bzclose(s);

    // A null BZFILE gives −1 for both directions.
    EXPECT_EQ(back.BZWrite(nullptr), -1);
    EXPECT_EQ(back.BZRead(nullptr), -1);
}

}  // namespace
