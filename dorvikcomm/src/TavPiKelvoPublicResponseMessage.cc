/*
 * Builds, sends, receives and checks the daemon's key-exchange answers, each one a single JSON
 * datagram. The constructor fills the value by kind, and SendTo and RecvFrom only forward to the
 * shared datagram helpers. IsValid wants an object with a string type and then the exact member
 * count of its kind, so {"type":"ack","extra":1} fails because its size is 2.
 */
#include "TavPiKelvoPublicResponseMessage.hh"

#include <string>

#include "TavPiKelvoJson.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoPublicResponseMessage.cc 9826 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

PublicResponseMessage::PublicResponseMessage() {}

PublicResponseMessage::PublicResponseMessage(ResponseEnum kind, const Json::Value& key)
{
    switch (kind) {
        case e_responseServerPublicKey:
            _value["type"] = "serverKey";
            // Copied unchecked: a serverKey built with a null key has size 2 but fails IsValid,
            // because IsKeyObject wants an object of exactly two strings.
            _value["key"] = key;
            break;
        case e_responseAck:
            _value["type"] = "ack";
            break;
        default:
            break;
    }
}

bool PublicResponseMessage::RecvFrom(int fd, struct sockaddr* from, socklen_t* fromLen)
{
    return Detail::RecvJsonDatagram(fd, from, fromLen, _value);
}

bool PublicResponseMessage::SendTo(int fd, const struct sockaddr* to, socklen_t toLen) const
{
    return Detail::SendJsonDatagram(fd, _value, to, toLen);
}

bool PublicResponseMessage::IsValid(ResponseEnum kind) const
{
    if (!_value.isObject() || !_value.isMember("type") || !_value["type"].isString())
        return false;
    const std::string type = _value["type"].asString();
    switch (kind) {
        case e_responseServerPublicKey:
            return type == "serverKey" && _value.size() == 2 && _value.isMember("key") &&
                   Detail::IsKeyObject(_value["key"]);
        case e_responseAck:
            return type == "ack" && _value.size() == 1;
        default:
            return false;
    }
}

bool PublicResponseMessage::IsValid() const
{
    return IsValid(e_responseServerPublicKey) || IsValid(e_responseAck);
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
