#include "TavPiKelvoPublicRequestMessage.hh"

#include <sys/types.h>

#include <exception>
#include <string>

#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoPublicRequestMessage.cc 9826 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

namespace {

// The largest payload a datagram can carry to the receiver.
const size_t g_maxDatagram = 65535;

// The datagram is unauthenticated input. JsonCpp throws on text nested
// deeper than its stack limit; that is refused like any other text that does
// not parse, so no exception reaches the caller.
bool ParseJson(const char* begin, const char* end, Json::Value& value)
{
    try {
        Json::Reader reader;
        return reader.parse(begin, end, value, true);
    } catch (const std::exception&) {
        return false;
    }
}

// Json::Value::clear() throws on a scalar (a datagram may well have held
// one), which has no members to lose: that becomes null instead.
void Empty(Json::Value& value)
{
    if (value.isObject() || value.isArray())
        value.clear();
    else
        value = Json::Value();
}

// A key object: exactly the two strings "name" and "key".
bool IsKeyObject(const Json::Value& key)
{
    return key.isObject() && key.size() == 2 && key.isMember("name") && key["name"].isString() &&
           key.isMember("key") && key["key"].isString();
}

}  // namespace

PublicRequestMessage::PublicRequestMessage() {}

PublicRequestMessage::PublicRequestMessage(RequestEnum kind, const Json::Value& key)
{
    switch (kind) {
        case e_requestGetServerPublicKey:
            _value["type"] = "getServerKey";
            break;
        case e_requestAddClientPublicKey:
            _value["type"] = "addClientKey";
            _value["key"] = key;
            break;
        default:
            break;
    }
}

bool PublicRequestMessage::RecvFrom(int fd, struct sockaddr* from, socklen_t* fromLen)
{
    if (fd < 0)
        return false;
    Empty(_value);
    char buf[g_maxDatagram];
    ssize_t received = recvfrom(fd, buf, sizeof buf, 0, from, fromLen);
    if (received < 1)
        return false;
    return ParseJson(buf, buf + received, _value);
}

bool PublicRequestMessage::SendTo(int fd, const struct sockaddr* to, socklen_t toLen) const
{
    if (fd < 0)
        return false;
    Json::FastWriter writer;
    const std::string text = writer.write(_value);
    ssize_t sent = sendto(fd, text.data(), text.size(), 0, to, toLen);
    return sent >= 0 && static_cast<size_t>(sent) == text.size();
}

bool PublicRequestMessage::IsValid(RequestEnum kind) const
{
    if (!_value.isObject() || !_value.isMember("type") || !_value["type"].isString())
        return false;
    const std::string type = _value["type"].asString();
    switch (kind) {
        case e_requestGetServerPublicKey:
            return _value.size() == 1 && type == "getServerKey";
        case e_requestAddClientPublicKey:
            return _value.size() == 2 && type == "addClientKey" && _value.isMember("key") &&
                   IsKeyObject(_value["key"]);
        default:
            return false;
    }
}

bool PublicRequestMessage::IsValid() const
{
    return IsValid(e_requestGetServerPublicKey) || IsValid(e_requestAddClientPublicKey);
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
