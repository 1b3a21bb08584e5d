/*
 * Builds, sends, receives and checks key-exchange requests, each one a single JSON datagram. The
 * constructor fills the value by kind, and SendTo and RecvFrom hand it to the shared datagram
 * helpers, which do all the socket work. IsValid wants an object with a string type and then the
 * exact member count of that kind, so a request with any extra member fails. The overload without
 * a kind tries getServerKey first.
 */
#include "TavPiKelvoPublicRequestMessage.hh"

#include <string>

#include "TavPiKelvoJson.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoPublicRequestMessage.cc 9826 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

PublicRequestMessage::PublicRequestMessage() {}

PublicRequestMessage::PublicRequestMessage(RequestEnum kind, const Json::Value& key)
{
    switch (kind) {
        case e_requestGetServerPublicKey:
            _value["type"] = "getServerKey";
            break;
        case e_requestAddClientPublicKey:
            _value["type"] = "addClientKey";
            // The key is copied unchecked, so a built addClientKey passes IsValid only when key
            // holds exactly the strings name and key.
            _value["key"] = key;
            break;
        default:
            break;
    }
}

bool PublicRequestMessage::RecvFrom(int fd, struct sockaddr* from, socklen_t* fromLen)
{
    return Detail::RecvJsonDatagram(fd, from, fromLen, _value);
}

bool PublicRequestMessage::SendTo(int fd, const struct sockaddr* to, socklen_t toLen) const
{
    return Detail::SendJsonDatagram(fd, _value, to, toLen);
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
                   Detail::IsKeyObject(_value["key"]);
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
