/*
 * Builds, encrypts, decrypts and checks requests to the door daemon. The constructor sets the
 * members of each kind. Write serialises the value and seals it in one SymCrypto message, and Read
 * opens one message and parses its text. IsValid dispatches on the type string through a table of
 * per-kind checks. Read leaves the value alone when nothing was read, so a caller tests its result
 * before calling IsValid.
 */
#include "TavPiKelvoRequestMessage.hh"

#include <map>
#include <string>

#include "TavAuth.hh"
#include "TavPiKelvoJson.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoRequestMessage.cc 9875 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

RequestMessage::RequestMessage() {}

RequestMessage::RequestMessage(RequestEnum kind, const std::string& door)
{
    switch (kind) {
        case e_requestStatus:
            _value["type"] = "status";
            break;
        case e_requestOpenDoor:
            _value["type"] = "openDoor";
            _value["door"] = door;
            break;
        case e_requestCloseDoor:
            _value["type"] = "closeDoor";
            _value["door"] = door;
            break;
        case e_requestGetConfig:
            _value["type"] = "getConfig";
            break;
        case e_requestActivate:
            _value["type"] = "activation";
            _value["door"] = door;
            // action is set to true here, and the activation check only asks that it be a bool.
            _value["action"] = true;
            break;
        case e_requestGetMcastKey:
            _value["type"] = "getMcastKey";
            break;
        default:
            break;
    }
}

bool RequestMessage::Read(int fd, const std::string& secret)
{
    if (fd < 0)
        return false;
    Tav::Auth::SymCrypto::Message msg(secret, "");
    if (msg.Read(fd) < 1)
        return false;
    return Detail::ParseJson(msg.Value(), _value);
}

bool RequestMessage::Write(int fd, const std::string& secret) const
{
    if (fd < 0)
        return false;
    Json::FastWriter writer;
    Tav::Auth::SymCrypto::Message msg(secret, writer.write(_value));
    ssize_t written = msg.Write(fd);
    // The sign is tested first, because a negative ssize_t cast to uint64_t would become a huge
    // number that could never match the length.
    return written >= 0 && static_cast<uint64_t>(written) == msg.StreamedLength();
}

bool RequestMessage::IsValid() const
{
    typedef bool (RequestMessage::*Validator)() const;
    // openDoor and closeDoor have no entry here, so IsValid rejects those kinds even when the
    // constructor built them.
    static const std::map<std::string, Validator> g_messageValidityChecks = {
        {"status", &RequestMessage::IsValidStatusRequest},
        {"getConfig", &RequestMessage::IsValidGetConfigRequest},
        {"activation", &RequestMessage::IsValidActivationRequest},
        {"getMcastKey", &RequestMessage::IsValidGetMcastKeyRequest},
    };

    if (!_value.isObject() || !_value.isMember("type") || !_value["type"].isString())
        return false;
    auto check = g_messageValidityChecks.find(_value["type"].asString());
    if (check == g_messageValidityChecks.end())
        return false;
    return (this->*(check->second))();
}

bool RequestMessage::IsValidStatusRequest() const
{
    return _value.size() == 1;
}

bool RequestMessage::IsValidGetConfigRequest() const
{
    return _value.size() == 1;
}

bool RequestMessage::IsValidActivationRequest() const
{
    // Exactly three members with a non-empty door are required. RequestMessage(e_requestActivate,
    // "left") gives type, door and action, size 3, and passes; an empty door string fails.
    return _value.size() == 3 && _value.isMember("door") && _value["door"].isString() &&
           !_value["door"].asString().empty() && _value.isMember("action") &&
           _value["action"].isBool();
}

bool RequestMessage::IsValidGetMcastKeyRequest() const
{
    return _value.size() == 1;
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
