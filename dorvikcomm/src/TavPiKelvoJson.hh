// Inline helpers the dorvikcomm message modules share: parsing JSON text
// that came from the network, emptying a value before a read, and the
// one-datagram transport of the key-exchange messages. Internal to the
// library, not installed; it owns nothing and keeps no state, so any thread
// may call it on values it alone uses.
#ifndef TAV_PI_KELVO_JSON_HH
#define TAV_PI_KELVO_JSON_HH

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <string>

#include <json/json.h>

namespace Tav {
namespace Pi {
namespace Kelvo {
namespace Detail {

// The largest payload a datagram can carry to the receiver.
const size_t g_maxDatagram = 65535;

// The text is unauthenticated input. JsonCpp throws on text nested deeper
// than its stack limit; that is refused like any other text that does not
// parse, so no exception reaches the caller.
inline bool ParseJson(const char* begin, const char* end, Json::Value& value)
{
    try {
        Json::Reader reader;
        return reader.parse(begin, end, value, true);
    } catch (const std::exception&) {
        return false;
    }
}

inline bool ParseJson(const std::string& text, Json::Value& value)
{
    return ParseJson(text.data(), text.data() + text.size(), value);
}

// Json::Value::clear() throws on a scalar (what came in may well have been
// one), which has no members to lose: that becomes null instead.
inline void Empty(Json::Value& value)
{
    if (value.isObject() || value.isArray())
        value.clear();
    else
        value = Json::Value();
}

// A key object: exactly the two strings "name" and "key".
inline bool IsKeyObject(const Json::Value& key)
{
    return key.isObject() && key.size() == 2 && key.isMember("name") && key["name"].isString() &&
           key.isMember("key") && key["key"].isString();
}

// Receives one datagram from fd and parses it into value, as the public
// messages' RecvFrom promise: a negative fd leaves value unchanged, anything
// else empties it first. The buffer takes about 64 KiB of stack.
inline bool RecvJsonDatagram(int fd, struct sockaddr* from, socklen_t* fromLen, Json::Value& value)
{
    if (fd < 0)
        return false;
    Empty(value);
    char buf[g_maxDatagram];
    ssize_t received = recvfrom(fd, buf, sizeof buf, 0, from, fromLen);
    if (received < 1)
        return false;
    return ParseJson(buf, buf + received, value);
}

// Sends value as compact JSON in one datagram; true when all of it went out.
inline bool SendJsonDatagram(int fd, const Json::Value& value, const struct sockaddr* to,
                             socklen_t toLen)
{
    if (fd < 0)
        return false;
    Json::FastWriter writer;
    const std::string text = writer.write(value);
    ssize_t sent = sendto(fd, text.data(), text.size(), 0, to, toLen);
    return sent >= 0 && static_cast<size_t>(sent) == text.size();
}

}  // namespace Detail
}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
