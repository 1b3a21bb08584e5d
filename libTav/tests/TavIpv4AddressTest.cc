// Tav::Ipv4Address: text forms as the C library's inet_addr reads them, the
// 4-byte serialized form on every channel (real pipes, temporary files and
// real gzip/bzip2 files), and the host-order arithmetic.
#include "TavIpv4Address.hh"

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "TavTestSupport.hh"

namespace {

using Tav::Ipv4Address;

std::string Bytes(const Ipv4Address& a)
{
    ipv4addr_t raw = a.Raw();
    return std::string(reinterpret_cast<const char*>(&raw), sizeof(raw));
}

// Goes through the class's own conversion to std::string, which yields dotted-decimal text.
std::string Dotted(const Ipv4Address& a)
{
    return static_cast<std::string>(a);
}

TEST(Ipv4Address, DefaultAndEmptyTextAreZero)
{
    EXPECT_EQ(Ipv4Address().Raw(), 0u);
    EXPECT_EQ(Ipv4Address(std::string("")).Raw(), 0u);
    EXPECT_EQ(Dotted(Ipv4Address()), "0.0.0.0");
}

TEST(Ipv4Address, ParsesNumbersAndDotsNotation)
{
    struct Case
    {
        const char* text;
        const char* dotted;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"10.1", "10.0.0.1"},  // last part fills the remaining bytes
        {"10.1.2", "10.1.0.2"},
        {"167772161", "10.0.0.1"},   // one part: the whole address
        {"010.0.0.1", "8.0.0.1"},    // leading 0: octal
        {"0x0A.0.0.1", "10.0.0.1"},  // leading 0x: hexadecimal
        {"10.0x10203", "10.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"256.0.0.1", "255.255.255.255"},  // refused: INADDR_NONE
        {"a.b.c.d", "255.255.255.255"},
        {"1.2.3.4.5", "255.255.255.255"},
        {"08.0.0.1", "255.255.255.255"},  // 8 is no octal digit
    };
    for (const auto& c : cases) {
        // The input text is streamed after a failure so that the failing case can be named.
        EXPECT_EQ(Dotted(Ipv4Address(std::string(c.text))), c.dotted) << c.text;
    }
}

TEST(Ipv4Address, HoldsTheDottedBytesInOrder)
{
    EXPECT_EQ(Bytes(Ipv4Address(std::string("1.2.3.4"))), std::string("\x01\x02\x03\x04", 4));
    // The integer constructor takes a value already in network order, so htonl(0xC0A80102) is
    // 192.168.1.2.
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")), Ipv4Address(htonl(0xC0A80102)));
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")).Raw(), htonl(0xC0A80102));
}

TEST(Ipv4Address, PrintsDottedDecimal)
{
    std::ostringstream os;
    os << Ipv4Address(std::string("10.0.0.1")) << " " << Ipv4Address();
    EXPECT_EQ(os.str(), "10.0.0.1 0.0.0.0");

    // Output on a stream already in a failed state must write nothing. clear() only lets the final
    // check read the buffer from a usable stream.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << Ipv4Address(std::string("10.0.0.1"));
    failed.clear();
    EXPECT_EQ(failed.str(), "");
}

TEST(Ipv4Address, MasksAndCompares)
{
    Ipv4Address a(std::string("10.1.2.3"));
    Ipv4Address mask(std::string("255.255.0.0"));
    // The & operator returns a masked copy and leaves a unchanged, as the next line checks. Only
    // &= masks in place.
    EXPECT_EQ(Dotted(a & mask), "10.1.0.0");
    EXPECT_EQ(Dotted(a), "10.1.2.3");
    a &= mask;
    EXPECT_EQ(Dotted(a), "10.1.0.0");
    EXPECT_TRUE(a == Ipv4Address(std::string("10.1.0.0")));
    EXPECT_TRUE(a != Ipv4Address(std::string("10.1.0.1")));
    EXPECT_FALSE(a != Ipv4Address(std::string("10.1.0.0")));
}

// The raw value is in network order, so on a little-endian host comparing
// raw values would put 2.0.0.1 before 1.0.0.2.
TEST(Ipv4Address, OrdersByDottedValue)
{
    Ipv4Address low(std::string("1.0.0.2"));
    Ipv4Address high(std::string("2.0.0.1"));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(high > low);
    EXPECT_TRUE(low <= high);
    EXPECT_TRUE(low <= low);
    EXPECT_TRUE(high >= low);
    EXPECT_FALSE(low >= high);
    // In host order 0x000000FF is below 0x00000100. Ordering by raw network-order bytes on a
    // little-endian host would reverse this.
    EXPECT_TRUE(Ipv4Address(std::string("0.0.0.255")) < Ipv4Address(std::string("0.0.1.0")));
}

TEST(Ipv4Address, StepsWithCarryAcrossBytes)
{
    Ipv4Address a(std::string("10.0.0.255"));
    EXPECT_EQ(Dotted(++a), "10.0.1.0");
    EXPECT_EQ(Dotted(a--), "10.0.1.0");
    EXPECT_EQ(Dotted(a), "10.0.0.255");
    EXPECT_EQ(Dotted(a++), "10.0.0.255");
    EXPECT_EQ(Dotted(--a), "10.0.0.255");
    // 0x0A0000FF + 257 (0x101) = 0x0A000200, which is 10.0.2.0.
    a += 257;
    EXPECT_EQ(Dotted(a), "10.0.2.0");
    a -= 0x10001;
    EXPECT_EQ(Dotted(a), "9.255.1.255");

    Ipv4Address zero;
    // Arithmetic wraps modulo 2^32: stepping down from 0 gives all ones, and stepping up wraps
    // back to 0.
    --zero;
    EXPECT_EQ(Dotted(zero), "255.255.255.255");
    ++zero;
    EXPECT_EQ(Dotted(zero), "0.0.0.0");
}

TEST(Ipv4Address, NumbersBitsFromTheFirstDottedByte)
{
    Ipv4Address a(std::string("128.0.1.1"));
    EXPECT_TRUE(a.BitIsSet(0));
    EXPECT_FALSE(a.BitIsSet(1));
    EXPECT_TRUE(a.BitIsSet(23));
    EXPECT_TRUE(a.BitIsSet(31));
    EXPECT_FALSE(a.BitIsSet(30));
    EXPECT_EQ(a.GetBit(0), 1);
    EXPECT_EQ(a.GetBit(22), 0);
    EXPECT_EQ(a.GetBit(31), 1);
    // Outside the 32 bits there is nothing set.
    EXPECT_EQ(a.GetBit(32), 0);
    EXPECT_EQ(a.GetBit(-1), 0);
    EXPECT_FALSE(a.BitIsSet(-1));
    EXPECT_EQ(Ipv4Address::MaxKeyBits(), 32);
    EXPECT_FALSE(a.IsV6());
}

// IpSum adds the two 16-bit halves exactly as they lie in memory. On a little-endian host the
// bytes 01 02 read as 0x0201 and 03 04 as 0x0403. 0x0201 + 0x0403 = 0x0604 = 1540.
TEST(Ipv4Address, IpSumAddsTheHalvesAsTheyLieInMemory)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(Ipv4Address(std::string("1.2.3.4")).IpSum(), 0x0201u + 0x0403u);
    EXPECT_EQ(Ipv4Address(std::string("1.2.3.4")).IpSum(), 1540u);
#else
    EXPECT_EQ(Ipv4Address(std::string("1.2.3.4")).IpSum(), 0x0102u + 0x0304u);
#endif
    // 0xFFFF + 0xFFFF = 131070. The carry stays in the result and is not folded back into 16 bits.
    EXPECT_EQ(Ipv4Address(std::string("255.255.255.255")).IpSum(), 131070u);  // not folded
    EXPECT_EQ(Ipv4Address().IpSum(), 0u);
}

TEST(Ipv4Address, StreamedLengthIsFour)
{
    // The serialized size does not depend on the value, including all zeros and all ones.
    for (const char* text : {"0.0.0.0", "10.0.0.1", "255.255.255.255"}) {
        EXPECT_EQ(Ipv4Address(std::string(text)).StreamedLength(), 4u);
    }
}

const char k_c0a80102[] = "\xC0\xA8\x01\x02";

TEST(Ipv4Address, SerializesOnADescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The descriptor form returns a byte count. Reading into an 8-byte buffer proves that no more
    // than 4 bytes were written.
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")).Write(fds[1]), 4);
    char raw[8];
    ASSERT_EQ(read(fds[0], raw, sizeof(raw)), 4);
    EXPECT_EQ(std::string(raw, 4), std::string(k_c0a80102, 4));

    ASSERT_EQ(write(fds[1], k_c0a80102, 4), 4);
    Ipv4Address back;
    EXPECT_EQ(back.Read(fds[0]), 4);
    EXPECT_EQ(Dotted(back), "192.168.1.2");

    // End of file: the result of read() is handed back.
    ASSERT_EQ(close(fds[1]), 0);
    // Once the write end is closed, read() returns 0, and Read passes that 0 back unchanged.
    EXPECT_EQ(back.Read(fds[0]), 0);
    close(fds[0]);

    errno = 0;
    EXPECT_EQ(back.Write(-1), -1);
    EXPECT_EQ(back.Read(-1), -1);
    EXPECT_EQ(errno, 0);  // refused without a system call
    EXPECT_EQ(Dotted(back), "192.168.1.2");
}

TEST(Ipv4Address, SerializesOnAFile)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The FILE* form returns an item count, so one whole address is 1, not 4.
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")).Write(f), 1u);
    rewind(f);
    char raw[8];
    ASSERT_EQ(fread(raw, 1, sizeof(raw), f), 4u);
    EXPECT_EQ(std::string(raw, 4), std::string(k_c0a80102, 4));
    rewind(f);
    Ipv4Address back;
    EXPECT_EQ(back.Read(f), 1u);
    EXPECT_EQ(Dotted(back), "192.168.1.2");
    // At end of file no whole item is read, so the count is 0. A null FILE* also gives 0.
    EXPECT_EQ(back.Read(f), 0u);  // end of file
    fclose(f);

    EXPECT_EQ(back.Write(static_cast<FILE*>(nullptr)), 0u);
    EXPECT_EQ(back.Read(static_cast<FILE*>(nullptr)), 0u);
}

TEST(Ipv4Address, SerializesOnAStream)
{
    std::ostringstream os;
    // The stream form writes the raw 4 bytes, not dotted text.
    Ipv4Address(std::string("192.168.1.2")).Write(os);
    EXPECT_EQ(os.str(), std::string(k_c0a80102, 4));

    std::istringstream is(os.str());
    Ipv4Address back;
    // Read returns the stream itself. It stays good because exactly 4 bytes were there to be read.
    EXPECT_TRUE(back.Read(is).good());
    EXPECT_EQ(Dotted(back), "192.168.1.2");

    std::ostringstream failed;
    // With badbit set, nothing may reach the buffer.
    failed.setstate(std::ios::badbit);
    Ipv4Address(std::string("192.168.1.2")).Write(failed);
    failed.clear();
    EXPECT_EQ(failed.str(), "");

    std::istringstream failedIn(std::string(k_c0a80102, 4));
    // The input holds valid bytes but carries failbit, so Read must leave the old value in place.
    failedIn.setstate(std::ios::failbit);
    Ipv4Address untouched(std::string("10.0.0.1"));
    untouched.Read(failedIn);
    EXPECT_EQ(Dotted(untouched), "10.0.0.1");
}

TEST(Ipv4Address, RoundTripsThroughAGzipFile)
{
    // The test goes no further unless the temporary directory was made.
    TavTest::TempDir dir("tavipv4addr");
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("addr.gz");

    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Each gzip write returns 4. Two addresses written back to back must come out in the order
    // they were written.
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")).Write(out), 4);
    EXPECT_EQ(Ipv4Address(std::string("10.0.0.1")).Write(out), 4);
    ASSERT_EQ(gzclose(out), Z_OK);

    // The plain bytes, read with zlib alone.
    std::string plain;
    ASSERT_TRUE(TavTest::ReadGzipFile(path, plain));
    EXPECT_EQ(plain, std::string("\xC0\xA8\x01\x02\x0A\x00\x00\x01", 8));

    gzFile in = gzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Ipv4Address a, b, c;
    EXPECT_EQ(a.Read(in), 4);
    EXPECT_EQ(b.Read(in), 4);
    EXPECT_EQ(c.Read(in), 0);  // the library's count, unchanged
    gzclose(in);
    EXPECT_EQ(Dotted(a), "192.168.1.2");
    EXPECT_EQ(Dotted(b), "10.0.0.1");

    // A file that ends inside an address: the short count comes back.
    std::string shortPath = dir.File("short.gz");
    ASSERT_TRUE(TavTest::WriteGzipFile(shortPath, std::string("\x0A\x01", 2)));
    gzFile s = gzopen(shortPath.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    // Only 2 bytes lie in the file. The gzip Read returns 2 rather than an error, so callers must
    // compare the count with 4 themselves.
    EXPECT_EQ(c.Read(s), 2);
    gzclose(s);

    // A null gzFile gives −1 for both directions.
    EXPECT_EQ(a.Write(static_cast<gzFile>(nullptr)), -1);
    EXPECT_EQ(a.Read(static_cast<gzFile>(nullptr)), -1);
}

TEST(Ipv4Address, RoundTripsThroughABzip2File)
{
    TavTest::TempDir dir("tavipv4addr");
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("addr.bz2");

    BZFILE* out = BZ2_bzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The bzip2 forms carry BZ-prefixed names but return byte counts, like the gzip forms.
    EXPECT_EQ(Ipv4Address(std::string("192.168.1.2")).BZWrite(out), 4);
    BZ2_bzclose(out);

    std::string plain;
    ASSERT_TRUE(TavTest::ReadBzip2File(path, plain));
    EXPECT_EQ(plain, std::string(k_c0a80102, 4));

    BZFILE* in = BZ2_bzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Ipv4Address back;
    EXPECT_EQ(back.BZRead(in), 4);
    EXPECT_EQ(Dotted(back), "192.168.1.2");
    BZ2_bzclose(in);

    // A null BZFILE gives −1 for both directions.
    EXPECT_EQ(back.BZWrite(nullptr), -1);
    EXPECT_EQ(back.BZRead(nullptr), -1);
}

// The secondary interfaces reach the same implementations.
TEST(Ipv4Address, ServesThroughItsInterfaces)
{
    Ipv4Address a(std::string("192.168.1.2"));
    // Each reference below is a base type of Ipv4Address. Each call through one must give the same
    // result as the direct call: dotted text, the 4 raw bytes, length 4 and −1 on null handles.
    const Tav::IpAddress& base = a;
    EXPECT_EQ(static_cast<std::string>(base), "192.168.1.2");
    const Tav::Writable& w = a;
    std::ostringstream os;
    w.Write(os);
    EXPECT_EQ(os.str(), std::string(k_c0a80102, 4));
    EXPECT_EQ(w.StreamedLength(), 4u);
    const Tav::GZWritable& gzw = a;
    EXPECT_EQ(gzw.Write(static_cast<gzFile>(nullptr)), -1);
    Tav::BZ2Readable& bzr = a;
    EXPECT_EQ(bzr.BZRead(nullptr), -1);
}

}  // namespace
