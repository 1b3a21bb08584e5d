// SymCrypto::Message stream frames as a peer sends them: the fuzzer's bytes
// are what arrives, read frame after frame under one connection secret from
// a stream socket (Read(int)), from an input stream (Read(istream&)) and
// from a FILE* (Read(FILE*)). The seeds are sound frames under that secret,
// so mutations reach the tag check, the sequence check and the text.
//
// Besides crashes, leaks and undefined behaviour, the target checks that
// the three channels accept the same frames with the same texts, that an
// accepted frame is 52 bytes longer than its text, and that a descriptor
// that ends before the first byte reads as a clean end (0).
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"

using Tav::Auth::SymCrypto::Message;

namespace {

struct Outcome
{
    std::vector<std::string> texts;
    std::vector<size_t> lengths;
    bool cleanEnd = false;  // the last read found no byte at all
};

void Check(const Outcome& o)
{
    for (size_t i = 0; i < o.texts.size(); ++i)
        if (o.lengths[i] != 52 + o.texts[i].size())
            TavFuzz::Die("frame length is not 52 + text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const std::string secret = TavFuzz::FixedStreamSecret();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    Outcome fromFd;
    {
        TavFuzz::Fd fd(TavFuzz::StreamWithBytes(bytes));
        for (;;) {
            Message msg(secret, "");
            ssize_t n = msg.Read(fd.Get());
            if (n <= 0) {
                fromFd.cleanEnd = n == 0;
                if (n < 0 && !msg.Value().empty())
                    TavFuzz::Die("a failed read left a text");
                break;
            }
            fromFd.texts.push_back(msg.Value());
            fromFd.lengths.push_back(static_cast<size_t>(n));
        }
    }
    Tav::Auth::ForgetSession(secret);

    Outcome fromStream;
    {
        std::istringstream is(bytes);
        for (;;) {
            Message msg(secret, "");
            std::streampos before = is.tellg();
            if (!msg.Read(is))
                break;
            fromStream.texts.push_back(msg.Value());
            fromStream.lengths.push_back(static_cast<size_t>(is.tellg() - before));
        }
    }
    Tav::Auth::ForgetSession(secret);

    Outcome fromFile;
    {
        FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
        if (size > 0 && f == nullptr)
            TavFuzz::Die("fmemopen");
        for (; f != nullptr;) {
            Message msg(secret, "");
            size_t n = msg.Read(f);
            if (n == 0)
                break;
            fromFile.texts.push_back(msg.Value());
            fromFile.lengths.push_back(n);
        }
        if (f != nullptr)
            fclose(f);
    }
    Tav::Auth::ForgetSession(secret);

    Check(fromFd);
    Check(fromStream);
    Check(fromFile);
    if (fromFd.texts != fromStream.texts || fromFd.texts != fromFile.texts ||
        fromFd.lengths != fromStream.lengths || fromFd.lengths != fromFile.lengths)
        TavFuzz::Die("the channels read different frames");
    size_t consumed = 0;
    for (size_t n : fromFd.lengths) consumed += n;
    if (fromFd.cleanEnd != (consumed == size))
        TavFuzz::Die("a clean end where bytes were left, or none where all were read");
    return 0;
}
