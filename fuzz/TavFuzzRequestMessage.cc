// RequestMessage as the daemon receives it: the fuzzer's bytes are the plain
// text of one encrypted frame that arrives on a stream socket, read with
// Read(fd, secret) and judged with IsValid.
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - Read loses no text that JsonCpp parses (the frame itself is sound);
// - IsValid agrees with the acceptance rules, restated here on their own:
//   "status", "getConfig", "getMcastKey" with no other member, or
//   "activation" with exactly "type", a non-empty string "door" and a
//   boolean "action";
// - a valid request written and read again is the same (as JSON text), and
//   still valid.
#include <cstdint>
#include <cstring>
#include <string>

#include <json/json.h>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"
#include "TavPiKelvoRequestMessage.hh"

using Tav::Pi::Kelvo::RequestMessage;

namespace {

const Json::Value* Member(const Json::Value& v, const char* key)
{
    return v.isObject() ? v.find(key, key + std::strlen(key)) : nullptr;
}

bool ExpectedValid(const Json::Value& v)
{
    const Json::Value* type = Member(v, "type");
    if (type == nullptr || !type->isString())
        return false;
    const std::string t = type->asString();
    if (t == "status" || t == "getConfig" || t == "getMcastKey")
        return v.size() == 1;
    if (t != "activation" || v.size() != 3)
        return false;
    const Json::Value* door = Member(v, "door");
    const Json::Value* action = Member(v, "action");
    return door != nullptr && door->isString() && !door->asString().empty() && action != nullptr &&
           action->isBool();
}

bool JsonCppParses(const std::string& text)
{
    try {
        Json::Value v;
        Json::Reader reader;
        return reader.parse(text, v, true);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const std::string secret = TavFuzz::FixedStreamSecret();
    const std::string text(reinterpret_cast<const char*>(data), size);

    RequestMessage request;
    bool read;
    {
        TavFuzz::Fd fd(TavFuzz::StreamWithBytes(TavFuzz::SealFrame(secret, text)));
        read = request.Read(fd.Get(), secret);
    }
    Tav::Auth::ForgetSession(secret);
    if (read != JsonCppParses(text))
        TavFuzz::Die("Read and the JSON parse disagree");
    if (!read)
        return 0;

    const bool valid = request.IsValid();
    if (valid != ExpectedValid(request.Json()))
        TavFuzz::Die("IsValid disagrees with the acceptance rules");
    if (!valid)
        return 0;

    // Written by one end of a connection, read by the other.
    const std::string writer = TavFuzz::Swapped(secret);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        TavFuzz::Die("socketpair");
    TavFuzz::Fd a(sv[0]);
    TavFuzz::Fd b(sv[1]);
    RequestMessage again;
    if (!request.Write(a.Get(), writer) || !again.Read(b.Get(), secret))
        TavFuzz::Die("a valid request does not travel");
    Tav::Auth::ForgetSession(writer);
    Tav::Auth::ForgetSession(secret);
    // Json::FastWriter writes text that is not UTF-8 as U+FFFD, so compare
    // the written forms, not the values.
    Json::FastWriter json;
    if (json.write(again.Json()) != json.write(request.Json()) || !again.IsValid())
        TavFuzz::Die("a valid request changed on the way");
    return 0;
}
