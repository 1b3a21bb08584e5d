// Tav::IO encodings on the three channels. Expected bytes are written out
// by hand from Python's struct module (big-endian formats '>b', '>H', '>q',
// '>f', '>d' ...), never recomputed the way the library computes them.
#include "TavIO.hh"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "TavTestSupport.hh"

#if defined(__SANITIZE_ADDRESS__)
// Set when the build has the address sanitizer, detected either by the predefined macro or through
// __has_feature, so the options hook below exists only in such builds.
#define TAV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_ASAN 1
#endif
#endif

#ifdef TAV_ASAN
// The tests that exhaust the address space need a null result from the
// allocator rather than a sanitizer report.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

using Bytes = std::string;
using TavTest::Pipe;

// Parses whitespace-separated hex tokens into one byte each and stops at the first token that is
// not hex; "FF FE" gives the two bytes 0xFF and 0xFE.
Bytes Hex(const char* text)
{
    Bytes out;
    std::istringstream is(text);
    unsigned v;
    while (is >> std::hex >> v) out += static_cast<char>(v);
    return out;
}

struct TempFile
{
    // tmpfile gives an unnamed file that disappears when closed; f is null if none could be
    // created.
    FILE* f = tmpfile();
    ~TempFile()
    {
        if (f)
            fclose(f);
    }
    // Flushes buffered writes first, then reads from the start; the position is left at end of
    // file.
    Bytes Contents()
    {
        fflush(f);
        rewind(f);
        Bytes out;
        int c;
        while ((c = fgetc(f)) != EOF) out += static_cast<char>(c);
        return out;
    }
    void Reset(const Bytes& b)
    {
        // freopen with a null path reopens the same file in "w+b" mode, truncating it. The ASSERTs
        // return only from Reset, not from the calling test.
        f = freopen(nullptr, "w+b", f);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
        rewind(f);
    }
};

// Writes value to each channel and compares the bytes; reads the expected
// bytes back from each channel and compares the value.
template <typename T>
void CheckEncoding(const T& value, const Bytes& expected)
{
    SCOPED_TRACE(::testing::PrintToString(expected));
    const ssize_t size = static_cast<ssize_t>(expected.size());

    std::ostringstream os;
    EXPECT_TRUE(Tav::IO::Write(os, value).good());
    EXPECT_EQ(os.str(), expected) << "stream write";
    std::istringstream is(expected);
    T back{};
    EXPECT_TRUE(Tav::IO::Read(is, back).good());
    EXPECT_TRUE(back == value) << "stream read";

    Pipe p;
    EXPECT_EQ(Tav::IO::Write(p.w, value), size);
    EXPECT_EQ(p.Drain(), expected) << "descriptor write";
    Pipe q;
    q.Put(expected);
    T fromFd{};
    EXPECT_EQ(Tav::IO::Read(q.r, fromFd), size);
    EXPECT_TRUE(fromFd == value) << "descriptor read";

    TempFile t;
    EXPECT_EQ(Tav::IO::Write(t.f, value), (size_t)size);
    EXPECT_EQ(t.Contents(), expected) << "FILE* write";
    // Contents left the position at end of file, so the read needs a fresh rewind.
    rewind(t.f);
    T fromFile{};
    EXPECT_EQ(Tav::IO::Read(t.f, fromFile), (size_t)size);
    EXPECT_TRUE(fromFile == value) << "FILE* read";
}

// Integers are two's complement with the most significant byte first, so int16_t -2 is FF FE.
// Strings carry a 4-byte big-endian length and then their bytes, embedded NULs included: "abc" is
// 00 00 00 03 61 62 63.
TEST(IO, EncodesEveryTypeIdenticallyOnAllChannels)
{
    CheckEncoding<int8_t>(-5, Hex("FB"));
    CheckEncoding<uint8_t>(0xA5, Hex("A5"));
    CheckEncoding<bool>(true, Hex("01"));
    CheckEncoding<bool>(false, Hex("00"));
    CheckEncoding<int16_t>(-2, Hex("FF FE"));
    CheckEncoding<uint16_t>(0x1234, Hex("12 34"));
    CheckEncoding<int32_t>(-123456789, Hex("F8 A4 32 EB"));
    CheckEncoding<uint32_t>(0x01020304, Hex("01 02 03 04"));
    CheckEncoding<uint32_t>(0xFFFFFFFF, Hex("FF FF FF FF"));
    CheckEncoding<int64_t>(-2, Hex("FF FF FF FF FF FF FF FE"));
    CheckEncoding<int64_t>(std::numeric_limits<int64_t>::min(), Hex("80 00 00 00 00 00 00 00"));
    CheckEncoding<uint64_t>(0x0102030405060708ULL, Hex("01 02 03 04 05 06 07 08"));
    CheckEncoding<float>(1.0f, Hex("3F 80 00 00"));
    CheckEncoding<float>(-2.5f, Hex("C0 20 00 00"));
    CheckEncoding<float>(std::numeric_limits<float>::infinity(), Hex("7F 80 00 00"));
    CheckEncoding<double>(1.0, Hex("3F F0 00 00 00 00 00 00"));
    CheckEncoding<double>(0.1, Hex("3F B9 99 99 99 99 99 9A"));
    CheckEncoding<std::string>("abc", Hex("00 00 00 03 61 62 63"));
    CheckEncoding<std::string>("", Hex("00 00 00 00"));
    CheckEncoding<std::string>(std::string("a\0b\0", 4), Hex("00 00 00 04 61 00 62 00"));
}

TEST(IO, ReadsAnyNonZeroByteAsTrue)
{
    // Write produces only 00 and 01 for bools, so a byte of 02 can be checked only by reading.
    std::istringstream is(Hex("02"));
    bool b = false;
    Tav::IO::Read(is, b);
    EXPECT_TRUE(b);

    Pipe p;
    p.Put(Hex("02"));
    bool fromFd = false;
    EXPECT_EQ(Tav::IO::Read(p.r, fromFd), 1);
    EXPECT_TRUE(fromFd);

    TempFile t;
    t.Reset(Hex("02"));
    bool fromFile = false;
    EXPECT_EQ(Tav::IO::Read(t.f, fromFile), 1u);
    EXPECT_TRUE(fromFile);
}

TEST(IO, NegativeDescriptorFailsWithoutSystemCall)
{
    // A system call on descriptor -1 would set errno to EBADF.
    errno = 12345;
    int8_t i8 = 7;
    uint8_t u8 = 7;
    bool b = true;
    int16_t i16 = 7;
    uint16_t u16 = 7;
    int32_t i32 = 7;
    uint32_t u32 = 7;
    int64_t i64 = 7;
    uint64_t u64 = 7;
    float f = 7;
    double d = 7;
    std::string s = "keep";
    char raw[4] = {};
    const ssize_t results[] = {
        Tav::IO::Write(-1, i8),
        Tav::IO::Write(-1, u8),
        Tav::IO::Write(-1, b),
        Tav::IO::Write(-1, i16),
        Tav::IO::Write(-1, u16),
        Tav::IO::Write(-1, i32),
        Tav::IO::Write(-1, u32),
        Tav::IO::Write(-1, i64),
        Tav::IO::Write(-1, u64),
        Tav::IO::Write(-1, f),
        Tav::IO::Write(-1, d),
        Tav::IO::Write(-1, s),
        Tav::IO::Read(-1, i8),
        Tav::IO::Read(-1, u8),
        Tav::IO::Read(-1, b),
        Tav::IO::Read(-1, i16),
        Tav::IO::Read(-1, u16),
        Tav::IO::Read(-1, i32),
        Tav::IO::Read(-1, u32),
        Tav::IO::Read(-1, i64),
        Tav::IO::Read(-1, u64),
        Tav::IO::Read(-1, f),
        Tav::IO::Read(-1, d),
        Tav::IO::Read(-1, s),
        Tav::IO::WriteFully(-1, raw, 4),
        Tav::IO::ReadFully(-1, raw, 4),
    };
    EXPECT_EQ(errno, 12345);
    // Every form, whether fixed-size, string or raw, reports -1.
    for (ssize_t r : results) EXPECT_EQ(r, -1);
    EXPECT_EQ(i8, 7);
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(d, 7.0);
    EXPECT_TRUE(b);
    // The string target is emptied even though nothing was read, while the other targets keep
    // their 7s.
    EXPECT_EQ(s, "");
}

TEST(IO, NullFileGivesZero)
{
    FILE* none = nullptr;
    uint16_t u16 = 7;
    uint32_t u32 = 7;
    int64_t i64 = 7;
    double d = 7;
    std::string s = "keep";
    // The FILE* forms return an unsigned count, so failure shows as 0 rather than -1.
    EXPECT_EQ(Tav::IO::Write(none, u16), 0u);
    EXPECT_EQ(Tav::IO::Write(none, u32), 0u);
    EXPECT_EQ(Tav::IO::Write(none, i64), 0u);
    EXPECT_EQ(Tav::IO::Write(none, d), 0u);
    EXPECT_EQ(Tav::IO::Write(none, s), 0u);
    EXPECT_EQ(Tav::IO::Read(none, u16), 0u);
    EXPECT_EQ(Tav::IO::Read(none, u32), 0u);
    EXPECT_EQ(Tav::IO::Read(none, i64), 0u);
    EXPECT_EQ(Tav::IO::Read(none, d), 0u);
    EXPECT_EQ(Tav::IO::Read(none, s), 0u);
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(s, "");
}

TEST(IO, FailedStreamIsLeftAlone)
{
    std::ostringstream os;
    os.setstate(std::ios::failbit);
    Tav::IO::Write(os, uint32_t(0x01020304));
    Tav::IO::Write(os, std::string("abc"));
    Tav::IO::Write(os, 1.0);
    // clear() only resets the state bits; the still-empty buffer shows that no byte was written
    // while the stream was failed.
    os.clear();
    EXPECT_EQ(os.str(), "");

    std::istringstream is(Hex("00 00 00 03 61 62 63"));
    is.setstate(std::ios::badbit);
    uint32_t u32 = 7;
    double d = 7;
    std::string s = "keep";
    Tav::IO::Read(is, u32);
    Tav::IO::Read(is, d);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(d, 7.0);
    Tav::IO::Read(is, s);
    EXPECT_EQ(s, "");  // a string target is emptied first
    is.clear();
    // Position 0 after clearing shows that the failed reads consumed nothing, not even a length.
    EXPECT_EQ(is.tellg(), 0);
}

TEST(IO, ShortStreamReadLeavesTargetUnchanged)
{
    std::istringstream is(Hex("12 34 56"));
    uint32_t u32 = 7;
    // With three of four bytes present the stream fails and the target keeps 7.
    EXPECT_TRUE(Tav::IO::Read(is, u32).fail());
    EXPECT_EQ(u32, 7u);

    std::istringstream truncated(Hex("00 00 00 0A 61 62"));
    std::string s = "keep";
    EXPECT_TRUE(Tav::IO::Read(truncated, s).fail());
    // A length of 10 with two bytes present fails, and the string ends up empty rather than
    // holding the partial "ab".
    EXPECT_EQ(s, "");
}

// One read on a descriptor that holds fewer bytes than the encoding: the
// 16- and 32-bit, float and double forms pass the read's result on, the
// 64-bit forms give -1; no target is touched.
TEST(IO, ShortDescriptorReadsKeepTarget)
{
    // Each case gives the bytes in the pipe, the read to try and the result it must return.
    struct Case
    {
        const char* what;
        Bytes available;
        std::function<ssize_t(int)> read;
        ssize_t expected;
    };
    uint16_t u16 = 7;
    int32_t i32 = 7;
    uint64_t u64 = 7;
    int64_t i64 = 7;
    float f = 7;
    double d = 7;
    bool b = false;
    // An empty pipe with its write end closed is at end of file, so the one-byte bool read passes
    // on 0.
    const Case cases[] = {
        {"bool at end of file", "", [&](int fd) { return Tav::IO::Read(fd, b); }, 0},
        {"uint16_t", Hex("12"), [&](int fd) { return Tav::IO::Read(fd, u16); }, 1},
        {"int32_t", Hex("01 02 03"), [&](int fd) { return Tav::IO::Read(fd, i32); }, 3},
        {"uint64_t", Hex("01 02 03 04 05"), [&](int fd) { return Tav::IO::Read(fd, u64); }, -1},
        {"int64_t", Hex("01 02 03 04 05 06 07"), [&](int fd) { return Tav::IO::Read(fd, i64); },
         -1},
        {"float", Hex("3F 80"), [&](int fd) { return Tav::IO::Read(fd, f); }, 2},
        {"double", Hex("3F F0 00"), [&](int fd) { return Tav::IO::Read(fd, d); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe p;
        p.Put(c.available);
        // Closing the write end makes a read return what is there instead of waiting for the rest.
        p.CloseWrite();
        EXPECT_EQ(c.read(p.r), c.expected);
    }
    EXPECT_FALSE(b);
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(i64, 7);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(d, 7.0);
}

TEST(IO, DescriptorStringReadFailsOnEarlyEndOfFile)
{
    Pipe p;
    p.Put(Hex("00 00 00 0A 61 62"));  // 2 of 10 bytes
    p.CloseWrite();
    std::string s = "keep";
    EXPECT_EQ(Tav::IO::Read(p.r, s), -1);
    EXPECT_EQ(s, "");

    Pipe q;
    q.Put(Hex("00 00"));  // half a length
    q.CloseWrite();
    s = "keep";
    // Two of the four length bytes also give -1 and an emptied string.
    EXPECT_EQ(Tav::IO::Read(q.r, s), -1);
    EXPECT_EQ(s, "");
}

TEST(IO, ShortFileReadsGiveZero)
{
    TempFile t;
    t.Reset(Hex("01 02"));
    uint32_t u32 = 7;
    // Only 2 of 4 bytes are there; the FILE* form reports that as 0 and keeps the target.
    EXPECT_EQ(Tav::IO::Read(t.f, u32), 0u);
    EXPECT_EQ(u32, 7u);

    t.Reset(Hex("3F F0 00 00"));
    double d = 7;
    EXPECT_EQ(Tav::IO::Read(t.f, d), 0u);
    EXPECT_EQ(d, 7.0);

    t.Reset(Hex("00 00 00 0A 61 62"));
    std::string s = "keep";
    EXPECT_EQ(Tav::IO::Read(t.f, s), 0u);
    EXPECT_EQ(s, "");

    t.Reset(Hex("00 00"));
    s = "keep";
    // Half a length also gives 0 and an emptied string.
    EXPECT_EQ(Tav::IO::Read(t.f, s), 0u);
    EXPECT_EQ(s, "");
}

TEST(IO, FailedFileWritesGiveZero)
{
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // The stream is unbuffered, so the failure on /dev/full shows in the write call itself and not
    // at a later flush.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(Tav::IO::Write(full, true), 0u);
    EXPECT_EQ(Tav::IO::Write(full, uint16_t(1)), 0u);
    EXPECT_EQ(Tav::IO::Write(full, uint32_t(1)), 0u);
    EXPECT_EQ(Tav::IO::Write(full, uint64_t(1)), 0u);
    EXPECT_EQ(Tav::IO::Write(full, 1.0f), 0u);
    EXPECT_EQ(Tav::IO::Write(full, 1.0), 0u);
    EXPECT_EQ(Tav::IO::Write(full, std::string("abc")), 0u);
    // Even an empty string fails, because its 4-byte length cannot be written.
    EXPECT_EQ(Tav::IO::Write(full, std::string()), 0u);
    fclose(full);
}

// A file size limit makes a write move only the bytes that still fit: the
// one-call forms pass that count on, the 64-bit, floating-point and string
// forms report -1.
class FileSizeLimit
{
  public:
    // Only the soft limit is lowered. SIGXFSZ is ignored so that a write past the limit comes back
    // short or fails with EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = _saved;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        // Both the limit and the SIGXFSZ handler are put back, so later tests write without a cap.
        setrlimit(RLIMIT_FSIZE, &_saved);
        signal(SIGXFSZ, _oldHandler);
    }

  private:
    rlimit _saved;
    sighandler_t _oldHandler;
};

TEST(IO, ShortDescriptorWrites)
{
    struct Case
    {
        const char* what;
        std::function<ssize_t(int)> write;
        ssize_t expected;
    };
    // Under a 3-byte limit a uint16_t fits whole and the 4-byte integers move 3 bytes. The 8-byte
    // types, and the string with its 4-byte length, report -1.
    const Case cases[] = {
        {"uint16_t", [](int fd) { return Tav::IO::Write(fd, uint16_t(0x1234)); }, 2},
        {"uint32_t", [](int fd) { return Tav::IO::Write(fd, uint32_t(1)); }, 3},
        {"int32_t", [](int fd) { return Tav::IO::Write(fd, int32_t(-1)); }, 3},
        {"int64_t", [](int fd) { return Tav::IO::Write(fd, int64_t(1)); }, -1},
        {"uint64_t", [](int fd) { return Tav::IO::Write(fd, uint64_t(1)); }, -1},
        {"float", [](int fd) { return Tav::IO::Write(fd, 1.0f); }, -1},
        {"double", [](int fd) { return Tav::IO::Write(fd, 1.0); }, -1},
        {"string length", [](int fd) { return Tav::IO::Write(fd, std::string("abcdef")); }, -1},
    };
    char path[] = "/tmp/TavIOTest.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Unlinking at once leaves only the descriptor, so the file vanishes when fd is closed.
    unlink(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty file at offset 0, so the limit counts from the first
        // byte.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        ssize_t r;
        {
            FileSizeLimit limit(3);
            r = c.write(fd);
        }
        EXPECT_EQ(r, c.expected);
    }
    // Length fits, the bytes do not.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    ssize_t r;
    {
        FileSizeLimit limit(6);
        // A 6-byte limit takes the 4-byte length and 2 of the 6 characters, and the string form
        // reports -1.
        r = Tav::IO::Write(fd, std::string("abcdef"));
    }
    EXPECT_EQ(r, -1);
    close(fd);
}

// Transfers larger than a pipe holds arrive in pieces; the string forms
// and the raw loops keep going until every byte has moved.
TEST(IO, StringsCrossPipesInPieces)
{
    // 300000 bytes exceed what a pipe holds, so the writer runs on its own thread; a single thread
    // would block in the write with no reader draining the pipe.
    std::string big(300000, '\0');
    // Byte values follow the position (i * 7, cut to a char), so pieces that arrive out of order
    // or twice would show in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);

    Pipe p;
    std::thread writer([&] { EXPECT_EQ(Tav::IO::Write(p.w, big), (ssize_t)(4 + big.size())); });
    std::string back;
    // The count includes the 4-byte length prefix.
    EXPECT_EQ(Tav::IO::Read(p.r, back), (ssize_t)(4 + big.size()));
    writer.join();
    EXPECT_TRUE(back == big);

    Pipe q;
    std::thread raw(
        [&] { EXPECT_EQ(Tav::IO::WriteFully(q.w, big.data(), big.size()), (ssize_t)big.size()); });
    // Prefilled with 'x', so any byte ReadFully failed to store would differ from big.
    std::string rawBack(big.size(), 'x');
    EXPECT_EQ(Tav::IO::ReadFully(q.r, &rawBack[0], rawBack.size()), (ssize_t)big.size());
    raw.join();
    EXPECT_TRUE(rawBack == big);
}

TEST(IO, RawTransferResults)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    Pipe p;
    // A zero length succeeds with 0, and a null buffer fails with -1.
    EXPECT_EQ(Tav::IO::WriteFully(p.w, buf, 0), 0);
    EXPECT_EQ(Tav::IO::ReadFully(p.r, buf, 0), 0);
    EXPECT_EQ(Tav::IO::WriteFully(p.w, nullptr, 4), -1);
    EXPECT_EQ(Tav::IO::ReadFully(p.r, nullptr, 4), -1);
    EXPECT_EQ(Tav::IO::WriteFully(p.w, buf, 3), 3);
    p.CloseWrite();
    char in[4] = {};
    // The 3 bytes that did arrive stay in the buffer although the call reports -1.
    EXPECT_EQ(Tav::IO::ReadFully(p.r, in, 4), -1);  // end of file after 3
    EXPECT_EQ(std::string(in, 3), "abc");

    Pipe q;
    q.CloseRead();
    // With SIGPIPE ignored, writing to a pipe that has no reader fails with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(Tav::IO::WriteFully(q.w, buf, 4), -1);
    EXPECT_EQ(errno, EPIPE);
}

// A damaged length announcing ~4 GiB: with the address space capped no
// buffer can be had. The descriptor form gives -1, the FILE* form 4 with
// an empty string, the stream form an empty string and an untouched state;
// the bytes after the length stay in the channel.
void CapAddressSpace()
{
    // VmSize is the current virtual size in kB, and the cap is that plus 512 MiB. For example,
    // 100000 kB gives (100000 + 524288) * 1024 bytes, enough to keep running but not enough for
    // the announced buffer.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            kb = std::stoul(line.substr(7));
    rlimit lim;
    lim.rlim_cur = lim.rlim_max = (kb + 512 * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &lim) != 0)
        _exit(90);
}

// Four length bytes followed by "xyz"; each use passes an explicit count of 7.
const char g_hugeLength[] = "\xFF\xFF\xFF\xF0xyz";

TEST(IODeathTest, UnobtainableStringBuffer)
{
    // The cap is set inside the death test's child process, so the parent and the other tests keep
    // their address space. The child exits with the number of failed checks, and 0 is expected.
    EXPECT_EXIT(
        {
            CapAddressSpace();
            int fails = 0;

            Pipe p;
            p.Put(std::string(g_hugeLength, 7));
            std::string s = "keep";
            fails += Tav::IO::Read(p.r, s) != -1;
            fails += !s.empty();

            TempFile t;
            t.Reset(std::string(g_hugeLength, 7));
            s = "keep";
            fails += Tav::IO::Read(t.f, s) != 4;
            fails += !s.empty();
            char rest[4] = {};
            fails += fread(rest, 1, 3, t.f) != 3 || std::string(rest) != "xyz";

            std::istringstream is(std::string(g_hugeLength, 7));
            s = "keep";
            Tav::IO::Read(is, s);
            fails += !is.good();
            fails += !s.empty();
            std::string after;
            fails += !(is >> after) || after != "xyz";
            _exit(fails);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without a cap the buffer is obtained and the missing bytes show as an
// ordinary short read (256 MiB announced, 3 bytes present).
TEST(IO, LargeLengthWithMissingBytesFails)
{
    // The explicit length of 7 is needed because the literal contains NUL bytes.
    const std::string largeLength("\x10\x00\x00\x00xyz", 7);
    Pipe p;
    p.Put(largeLength);
    p.CloseWrite();
    std::string s = "keep";
    EXPECT_EQ(Tav::IO::Read(p.r, s), -1);
    EXPECT_EQ(s, "");

    TempFile t;
    t.Reset(largeLength);
    EXPECT_EQ(Tav::IO::Read(t.f, s), 0u);
    EXPECT_EQ(s, "");

    std::istringstream is(largeLength);
    // The stream form reports the missing bytes through its fail bit.
    EXPECT_TRUE(Tav::IO::Read(is, s).fail());
    EXPECT_EQ(s, "");
}

TEST(IO, ValuesCrossChannels)
{
    // Written to a descriptor, read back from a stream and a FILE*.
    char path[] = "/tmp/TavIOTest.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string nul("\0x\0", 3);
    // The counts include the 4-byte length: the 3-character string takes 7 bytes and the double
    // takes 8.
    EXPECT_EQ(Tav::IO::Write(fd, uint16_t(0xBEEF)), 2);
    EXPECT_EQ(Tav::IO::Write(fd, nul), 7);
    EXPECT_EQ(Tav::IO::Write(fd, -0.5), 8);
    close(fd);

    std::ifstream is(path, std::ios::binary);
    uint16_t u16 = 0;
    std::string s;
    double d = 0;
    Tav::IO::Read(is, u16);
    Tav::IO::Read(is, s);
    Tav::IO::Read(is, d);
    // good() after all three reads shows the stream form read the descriptor's bytes without
    // hitting an error or end of file.
    EXPECT_TRUE(is.good());
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(s, nul);
    EXPECT_EQ(d, -0.5);

    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Tav::IO::Read(f, u16), 2u);
    EXPECT_EQ(Tav::IO::Read(f, s), 7u);
    EXPECT_EQ(s, nul);
    fclose(f);
    // The file is removed only after both readers have opened it by its path.
    unlink(path);
}

}  // namespace
