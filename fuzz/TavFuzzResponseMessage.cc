// ResponseMessage as the clients receive it: the fuzzer's bytes are the
// plain text of one encrypted frame, read from a stream socket with
// Read(fd, secret) and from an input stream with Read(istream, secret), and
// judged with IsValid.
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - the descriptor Read loses no text that JsonCpp parses, and the stream
//   Read yields the same value (its state stays good whatever the text);
// - IsValid agrees with the four response forms, restated here on their own;
// - a valid response written and read again is still valid.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <json/json.h>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"
#include "TavPiKelvoResponseMessage.hh"

using Tav::Pi::Kelvo::ResponseMessage;

namespace {

// Returns null for anything that is not an object, so lookups on arrays, strings or null simply
// fail instead of throwing.
const Json::Value* Member(const Json::Value& v, const char* key)
{
    return v.isObject() ? v.find(key, key + std::strlen(key)) : nullptr;
}

// test points at a Json::Value predicate such as isString; a missing member fails the test.
bool IsA(const Json::Value& v, const char* key, bool (Json::Value::*test)() const)
{
    const Json::Value* m = Member(v, key);
    return m != nullptr && (m->*test)();
}

bool DoorStatus(const Json::Value& d)
{
    // Exactly six members, and all six named ones must be present, so no other member can appear;
    // percentClosed must be an int.
    return d.isObject() && d.size() == 6 && IsA(d, "name", &Json::Value::isString) &&
           IsA(d, "state", &Json::Value::isString) &&
           IsA(d, "closedSwitchState", &Json::Value::isString) &&
           IsA(d, "buttonState", &Json::Value::isString) &&
           IsA(d, "percentClosed", &Json::Value::isInt) &&
           IsA(d, "encoderState", &Json::Value::isString);
}

bool Location(const Json::Value& v, bool exactlyTwo)
{
    const Json::Value* l = Member(v, "location");
    // exactlyTwo holds for the status form; the config form allows extra members in location.
    return l != nullptr && l->isObject() && (!exactlyTwo || l->size() == 2) &&
           IsA(*l, "latitude", &Json::Value::isDouble) &&
           IsA(*l, "longitude", &Json::Value::isDouble);
}

// Top-level members other than the three checked are not restricted. An empty garageDoorStatus
// object passes, and so does one whose every member value is a door status.
bool StatusResponse(const Json::Value& v)
{
    if (!IsA(v, "time", &Json::Value::isString) || !Location(v, true))
        return false;
    const Json::Value* doors = Member(v, "garageDoorStatus");
    if (doors == nullptr || !doors->isObject())
        return false;
    for (auto it = doors->begin(); it != doors->end(); ++it)
        if (!DoorStatus(*it))
            return false;
    return true;
}

// Extra members are allowed at every level here, unlike in a door status.
bool DoorConfig(const Json::Value& d)
{
    const Json::Value* sw = Member(d, "closedSwitch");
    const Json::Value* enc = Member(d, "encoder");
    const Json::Value* ind = Member(d, "indicator");
    return sw != nullptr && sw->isObject() && IsA(*sw, "channel", &Json::Value::isUInt) &&
           IsA(*sw, "closedIsDoorClosed", &Json::Value::isBool) &&
           IsA(d, "doorActivationButton", &Json::Value::isUInt) &&
           IsA(d, "doorActivationChannel", &Json::Value::isUInt) && enc != nullptr &&
           enc->isObject() && IsA(*enc, "closingClockwise", &Json::Value::isBool) &&
           IsA(*enc, "device", &Json::Value::isString) && ind != nullptr && ind->isObject() &&
           IsA(*ind, "greenChannel", &Json::Value::isUInt) &&
           IsA(*ind, "redChannel", &Json::Value::isUInt) && IsA(d, "name", &Json::Value::isString);
}

bool ConfigResponse(const Json::Value& v)
{
    const Json::Value* server = Member(v, "server");
    const Json::Value* doors = Member(v, "doors");
    if (!Location(v, false) || !IsA(v, "logFacility", &Json::Value::isString) ||
        !IsA(v, "logFileLocations", &Json::Value::isBool) ||
        !IsA(v, "minimumLogPriority", &Json::Value::isString) || server == nullptr ||
        !server->isObject() || !IsA(*server, "mcastAddr", &Json::Value::isString) ||
        !IsA(*server, "mcastPort", &Json::Value::isUInt) ||
        !IsA(*server, "tcpPort", &Json::Value::isUInt) || doors == nullptr || !doors->isArray())
        return false;
    // An empty doors array passes.
    for (Json::ArrayIndex i = 0; i < doors->size(); ++i)
        if (!DoorConfig((*doors)[i]))
            return false;
    return true;
}

bool ExpectedValid(const Json::Value& v)
{
    // Any one of the four forms is enough. The mcastKey form needs only a string mcastKey member,
    // and a bare door status is the fourth form.
    return StatusResponse(v) || ConfigResponse(v) || IsA(v, "mcastKey", &Json::Value::isString) ||
           DoorStatus(v);
}

bool JsonCppParses(const std::string& text)
{
    try {
        Json::Value v;
        Json::Reader reader;
        // An exception from the reader counts as text that does not parse.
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
    // Sealed once, so the descriptor read and the stream read get the same bytes.
    const std::string frame = TavFuzz::SealFrame(secret, text);

    // A response that already holds members, as a reused object would.
    Json::Value old;
    old["stale"] = true;
    ResponseMessage response(old);
    bool read;
    {
        TavFuzz::Fd fd(TavFuzz::StreamWithBytes(frame));
        // The scope closes the descriptor before the session is forgotten.
        read = response.Read(fd.Get(), secret);
    }
    // Forgetting the session here makes the stream read start from the same session state as the
    // descriptor read.
    Tav::Auth::ForgetSession(secret);
    if (read != JsonCppParses(text))
        TavFuzz::Die("Read and the JSON parse disagree");

    ResponseMessage fromStream(old);
    std::istringstream is(frame);
    fromStream.Read(is, secret);
    Tav::Auth::ForgetSession(secret);
    // The stream must stay good even for text that does not parse; only its state is judged here,
    // not the message.
    if (is.fail() || is.bad())
        TavFuzz::Die("the stream Read failed on a sound frame");
    if (!read)
        return 0;
    if (!(fromStream.Json() == response.Json()))
        TavFuzz::Die("the stream and descriptor reads differ");

    const bool valid = response.IsValid();
    if (valid != ExpectedValid(response.Json()))
        TavFuzz::Die("IsValid disagrees with the response forms");
    if (!valid)
        return 0;

    // The writer uses the swapped secret, as the other end of a connection would, so a reader
    // holding the secret can read the frame.
    const std::string writer = TavFuzz::Swapped(secret);
    std::stringstream wire;
    ResponseMessage again;
    response.Write(wire, writer);
    again.Read(wire, secret);
    Tav::Auth::ForgetSession(writer);
    Tav::Auth::ForgetSession(secret);
    // Only the stream state and the validity of the response read back are checked here, not that
    // its text is unchanged.
    if (wire.fail() || !again.IsValid())
        TavFuzz::Die("a valid response does not stay valid on the way");
    return 0;
}
