// The string reads of Tav::IO on outside bytes: strings read one after the
// other from the same bytes through a descriptor (a pipe that then ends),
// a FILE* and an input stream, until a read fails.
//
// A length field may announce up to 4 GiB, and each read then asks for a
// zero-filled buffer of that size before reading a byte. On the board that
// fails and the read reports it; here the allocator is capped at 32 MiB
// (see __asan_default_options), so the fuzzer reaches both sides: a buffer
// that is granted for bytes that never come, and one that cannot be had.
//
// Besides crashes, leaks and undefined behaviour, the target checks the
// results against the encoding, restated here: a string is a big-endian
// 32-bit length n and n bytes; a read gives 4 + n and those bytes when they
// are all there, and otherwise -1 (descriptor), 0 (FILE*) or a failed
// stream, with the string empty. Where the buffer cannot be had, the FILE*
// form gives 4 and the stream stays good, both with an empty string.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "TavFuzzSupport.hh"
#include "TavIO.hh"

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

namespace {

const uint64_t g_maxBuffer = 32ull << 20;

// What one read at offset must give: the string, or why not.
enum class Expect
{
    string,
    shortLength,
    shortBody,
    noBuffer
};

Expect Expected(const std::string& b, size_t at, std::string& value)
{
    value.clear();
    if (b.size() - at < 4)
        return Expect::shortLength;
    const uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
                       static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
    if (n > g_maxBuffer)
        return Expect::noBuffer;
    if (b.size() - at - 4 < n)
        return Expect::shortBody;
    value = b.substr(at + 4, n);
    return Expect::string;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    int p[2];
    if (pipe(p) != 0)
        TavFuzz::Die("pipe");
    TavFuzz::Fd in(p[0]);
    if (!TavFuzz::WriteAll(p[1], bytes.data(), bytes.size()))
        TavFuzz::Die("write to pipe");
    close(p[1]);
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (size > 0 && f == nullptr)
        TavFuzz::Die("fmemopen");
    std::istringstream is(bytes);

    size_t at = 0;
    for (;;) {
        std::string want;
        const Expect e = Expected(bytes, at, want);
        std::string s1 = "stale", s2 = "stale", s3 = "stale";
        const ssize_t r1 = Tav::IO::Read(in.Get(), s1);
        const size_t r2 = f != nullptr ? Tav::IO::Read(f, s2) : (s2.clear(), 0);
        Tav::IO::Read(is, s3);
        if (!s1.empty() && s1 != want)
            TavFuzz::Die("descriptor read gave other bytes");
        if (!s2.empty() && s2 != want)
            TavFuzz::Die("FILE* read gave other bytes");
        if (!s3.empty() && s3 != want)
            TavFuzz::Die("stream read gave other bytes");
        if (e == Expect::string) {
            if (r1 != static_cast<ssize_t>(4 + want.size()) || (f && r2 != 4 + want.size()) ||
                !is || s1 != want || s2 != want || s3 != want)
                TavFuzz::Die("a complete string was not read");
            at += 4 + want.size();
            continue;
        }
        if (!s1.empty() || !s2.empty() || !s3.empty() || r1 != -1)
            TavFuzz::Die("a failed read left a string or did not report -1");
        if (e == Expect::noBuffer) {
            if (r2 != 4 || !is)
                TavFuzz::Die("a buffer that cannot be had is not reported as documented");
        } else if (r2 != 0 || is) {
            TavFuzz::Die("a short string read did not fail");
        }
        break;
    }
    if (f != nullptr)
        fclose(f);
    return 0;
}
