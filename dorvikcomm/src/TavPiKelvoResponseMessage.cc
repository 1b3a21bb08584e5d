/*
 * Holds, encrypts, decrypts and checks the daemon's answers. Both Read overloads open one
 * SymCrypto message and parse its text. Both Write overloads serialise the value with FastWriter
 * and seal it in one message. IsValid tries a status, a configuration, a multicast-key and a lone
 * door-status shape in turn and accepts the value if any of them fits. The file-local helpers test
 * the nested objects those checks need.
 */
#include "TavPiKelvoResponseMessage.hh"

#include <string>

#include "TavAuth.hh"
#include "TavPiKelvoJson.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoResponseMessage.cc 9876 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

namespace {

// member is present and is an object; value itself must be an object.
bool IsObjectMember(const Json::Value& value, const char* member)
{
    return value.isMember(member) && value[member].isObject();
}

// True only when location is an object holding latitude and longitude as doubles. Other members
// are allowed here; the status check adds its own size test.
bool HasNumberLocation(const Json::Value& value)
{
    if (!IsObjectMember(value, "location"))
        return false;
    const Json::Value& location = value["location"];
    return location.isMember("latitude") && location["latitude"].isDouble() &&
           location.isMember("longitude") && location["longitude"].isDouble();
}

}  // namespace

ResponseMessage::ResponseMessage() {}

ResponseMessage::ResponseMessage(const Json::Value& value) : _value(value) {}

const Json::Value& ResponseMessage::Json(const Json::Value& value)
{
    _value = value;
    return _value;
}

bool ResponseMessage::Read(int fd, const std::string& secret)
{
    // Drops what an earlier response held, so a failed read shows none of it.
    Detail::Empty(_value);
    // The value was emptied before this test, so even a negative fd leaves a null value behind.
    if (fd < 0)
        return false;
    Tav::Auth::SymCrypto::Message msg(secret, "");
    if (msg.Read(fd) < 1)
        return false;
    return Detail::ParseJson(msg.Value(), _value);
}

std::istream& ResponseMessage::Read(std::istream& is, const std::string& secret)
{
    Detail::Empty(_value);
    if (is.fail())
        return is;
    Tav::Auth::SymCrypto::Message msg(secret, "");
    // The result of the message read is not examined; only the stream's fail state decides whether
    // the text is parsed.
    msg.Read(is);
    if (!is.fail())
        Detail::ParseJson(msg.Value(), _value);
    return is;
}

bool ResponseMessage::Write(int fd, const std::string& secret) const
{
    if (fd < 0)
        return false;
    Json::FastWriter writer;
    Tav::Auth::SymCrypto::Message msg(secret, writer.write(_value));
    ssize_t written = msg.Write(fd);
    return written >= 0 && static_cast<uint64_t>(written) == msg.StreamedLength();
}

std::ostream& ResponseMessage::Write(std::ostream& os, const std::string& secret) const
{
    if (os.fail())
        return os;
    Json::FastWriter writer;
    Tav::Auth::SymCrypto::Message msg(secret, writer.write(_value));
    return msg.Write(os);
}

bool ResponseMessage::IsValid() const
{
    if (IsValidStatusResponse())
        return true;
    if (IsValidConfigResponse())
        return true;
    // The multicast-key form only needs a string mcastKey on an object, and other members may sit
    // beside it.
    if (_value.isObject() && _value.isMember("mcastKey") && _value["mcastKey"].isString())
        return true;
    // A value that is not an object reaches this call and fails there, because IsValidDoorStatus
    // tests isObject first.
    return IsValidDoorStatus(_value);
}

bool ResponseMessage::IsValidStatusResponse() const
{
    if (!_value.isObject())
        return false;
    if (!_value.isMember("time") || !_value["time"].isString())
        return false;
    // Location must hold exactly latitude and longitude, unlike the configuration check, which
    // accepts more members.
    if (!HasNumberLocation(_value) || _value["location"].size() != 2)
        return false;
    if (!IsObjectMember(_value, "garageDoorStatus"))
        return false;
    const Json::Value& doors = _value["garageDoorStatus"];
    // Every member of garageDoorStatus must be a full door status. An empty object passes, and
    // top-level members beyond these three are not refused.
    for (const std::string& name : doors.getMemberNames()) {
        if (!IsValidDoorStatus(doors[name]))
            return false;
    }
    return true;
}

bool ResponseMessage::IsValidConfigResponse() const
{
    // No member count is checked, so extra top-level members and extra members inside server are
    // accepted.
    if (!_value.isObject() || !HasNumberLocation(_value))
        return false;
    if (!_value.isMember("logFacility") || !_value["logFacility"].isString())
        return false;
    if (!_value.isMember("logFileLocations") || !_value["logFileLocations"].isBool())
        return false;
    if (!_value.isMember("minimumLogPriority") || !_value["minimumLogPriority"].isString())
        return false;
    if (!IsObjectMember(_value, "server"))
        return false;
    const Json::Value& server = _value["server"];
    if (!server.isMember("mcastAddr") || !server["mcastAddr"].isString() ||
        !server.isMember("mcastPort") || !server["mcastPort"].isUInt() ||
        !server.isMember("tcpPort") || !server["tcpPort"].isUInt())
        return false;
    if (!_value.isMember("doors") || !_value["doors"].isArray())
        return false;
    // An empty doors array passes, and one bad door entry fails the whole response.
    for (const Json::Value& door : _value["doors"]) {
        if (!IsValidDoorConfig(door))
            return false;
    }
    return true;
}

bool ResponseMessage::IsValidDoorStatus(const Json::Value& door) const
{
    // Six members plus six named tests mean exactly these members: name, state, closedSwitchState,
    // buttonState and encoderState as strings, and percentClosed as an int.
    if (!door.isObject() || door.size() != 6)
        return false;
    for (const char* member : {"name", "state", "closedSwitchState", "buttonState"}) {
        if (!door.isMember(member) || !door[member].isString())
            return false;
    }
    return door.isMember("percentClosed") && door["percentClosed"].isInt() &&
           door.isMember("encoderState") && door["encoderState"].isString();
}

bool ResponseMessage::IsValidDoorConfig(const Json::Value& door) const
{
    // A door configuration has no size test, so extra members pass. Each nested object is
    // confirmed through IsObjectMember before its members are read.
    if (!door.isObject())
        return false;
    if (!IsObjectMember(door, "closedSwitch"))
        return false;
    const Json::Value& closedSwitch = door["closedSwitch"];
    if (!closedSwitch.isMember("channel") || !closedSwitch["channel"].isUInt() ||
        !closedSwitch.isMember("closedIsDoorClosed") || !closedSwitch["closedIsDoorClosed"].isBool())
        return false;
    if (!door.isMember("doorActivationButton") || !door["doorActivationButton"].isUInt() ||
        !door.isMember("doorActivationChannel") || !door["doorActivationChannel"].isUInt())
        return false;
    if (!IsObjectMember(door, "encoder"))
        return false;
    const Json::Value& encoder = door["encoder"];
    if (!encoder.isMember("closingClockwise") || !encoder["closingClockwise"].isBool() ||
        !encoder.isMember("device") || !encoder["device"].isString())
        return false;
    if (!IsObjectMember(door, "indicator"))
        return false;
    const Json::Value& indicator = door["indicator"];
    if (!indicator.isMember("greenChannel") || !indicator["greenChannel"].isUInt() ||
        !indicator.isMember("redChannel") || !indicator["redChannel"].isUInt())
        return false;
    return door.isMember("name") && door["name"].isString();
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
