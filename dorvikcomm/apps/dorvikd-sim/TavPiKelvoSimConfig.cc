/*
 * Reads a simulator configuration from a JSON file and checks it before keeping it. ReadWholeFile
 * loads the text within a size bound, Json::Reader parses it, and FromJson checks it in stages.
 * The stages are the member layout through FormCheck, CheckConfigForm and CheckDoorConfig, then
 * ResponseMessage's own validity, the port ranges, the multicast group, the log names, the door
 * names and the worst-case announcement size. Each failure puts into fault a phrase that reads as
 * a predicate ("is not JSON: ...", "is larger than 1 MiB"), and the members are assigned only
 * after every check has passed.
 */
#include "TavPiKelvoSimConfig.hh"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "TavPiKelvoResponseMessage.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/TavPiKelvoSimConfig.cc 1 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

namespace {

// The facility and priority names accepted by FromJson; the texts of its fault messages list the
// same names by hand.
const char* const g_facilityNames[] = {"user",   "auth",   "daemon", "local0",
                                       "local1", "local2", "local3", "local4",
                                       "local5", "local6", "local7"};
const char* const g_priorityNames[] = {"emergency", "alert",  "critical", "error",
                                       "warning",   "notice", "info",     "debug"};

// N is deduced from the array passed in, so adding a name to either array extends the check
// without touching this loop.
template <size_t N>
bool OneOf(const std::string& text, const char* const (&names)[N])
{
    for (const char* name : names) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

// Walks the configuration-response form and names the first member that
// does not fit it.
class FormCheck
{
public:
    // Holds a reference to the caller's fault string, so the string must outlive the checker; each
    // failing test overwrites it with the first fault found.
    explicit FormCheck(std::string& fault) : _fault(fault) {}

    bool Object(const Json::Value& v, const std::string& where)
    {
        return Expect(v.isObject(), where, "an object");
    }
    // test is a const member function of Json::Value such as isUInt. The path joins the outer
    // location and the quoted key: where "\"server\"" and key "tcpPort" give "\"server\" /
    // \"tcpPort\"".
    bool Member(const Json::Value& obj, const char* key, const std::string& where,
                bool (Json::Value::*test)() const, const char* what)
    {
        std::string path = where.empty() ? Quote(key) : where + " / " + Quote(key);
        if (!obj.isMember(key)) {
            _fault = path + " is missing";
            return false;
        }
        return Expect((obj[key].*test)(), path, what);
    }

    static std::string Quote(const std::string& key) { return "\"" + key + "\""; }

private:
    // An empty path stands for the root value, which is reported as "the document".
    bool Expect(bool ok, const std::string& path, const char* what)
    {
        if (!ok) {
            _fault = (path.empty() ? std::string("the document") : path) + " is not " + what;
        }
        return ok;
    }

    std::string& _fault;
};

// The && chain stops at the first failing test, so fault names only the first mismatch. A nested
// object such as closedSwitch is confirmed to be an object before its own members are tested.
bool CheckDoorConfig(const Json::Value& door, const std::string& where, std::string& fault)
{
    FormCheck c(fault);
    typedef bool (Json::Value::*Test)() const;
    const Test isObject = &Json::Value::isObject;
    const Test isUInt = &Json::Value::isUInt;
    const Test isBool = &Json::Value::isBool;
    const Test isString = &Json::Value::isString;
    return c.Object(door, where) &&
           c.Member(door, "closedSwitch", where, isObject, "an object") &&
           c.Member(door["closedSwitch"], "channel", where + " / \"closedSwitch\"", isUInt,
                    "an unsigned integer") &&
           c.Member(door["closedSwitch"], "closedIsDoorClosed", where + " / \"closedSwitch\"",
                    isBool, "a boolean") &&
           c.Member(door, "doorActivationButton", where, isUInt, "an unsigned integer") &&
           c.Member(door, "doorActivationChannel", where, isUInt, "an unsigned integer") &&
           c.Member(door, "encoder", where, isObject, "an object") &&
           c.Member(door["encoder"], "closingClockwise", where + " / \"encoder\"", isBool,
                    "a boolean") &&
           c.Member(door["encoder"], "device", where + " / \"encoder\"", isString, "a string") &&
           c.Member(door, "indicator", where, isObject, "an object") &&
           c.Member(door["indicator"], "greenChannel", where + " / \"indicator\"", isUInt,
                    "an unsigned integer") &&
           c.Member(door["indicator"], "redChannel", where + " / \"indicator\"", isUInt,
                    "an unsigned integer") &&
           c.Member(door, "name", where, isString, "a string");
}

// Checks the top-level members in the order listed and then each door in array order; an empty
// doors array passes.
bool CheckConfigForm(const Json::Value& v, std::string& fault)
{
    FormCheck c(fault);
    typedef bool (Json::Value::*Test)() const;
    const Test isObject = &Json::Value::isObject;
    const Test isUInt = &Json::Value::isUInt;
    const Test isBool = &Json::Value::isBool;
    const Test isString = &Json::Value::isString;
    const Test isDouble = &Json::Value::isDouble;
    const Test isArray = &Json::Value::isArray;
    if (!(c.Object(v, "") && c.Member(v, "location", "", isObject, "an object") &&
          c.Member(v["location"], "latitude", "\"location\"", isDouble, "a number") &&
          c.Member(v["location"], "longitude", "\"location\"", isDouble, "a number") &&
          c.Member(v, "logFacility", "", isString, "a string") &&
          c.Member(v, "logFileLocations", "", isBool, "a boolean") &&
          c.Member(v, "minimumLogPriority", "", isString, "a string") &&
          c.Member(v, "server", "", isObject, "an object") &&
          c.Member(v["server"], "mcastAddr", "\"server\"", isString, "a string") &&
          c.Member(v["server"], "mcastPort", "\"server\"", isUInt, "an unsigned integer") &&
          c.Member(v["server"], "tcpPort", "\"server\"", isUInt, "an unsigned integer") &&
          c.Member(v, "doors", "", isArray, "an array"))) {
        return false;
    }
    const Json::Value& doors = v["doors"];
    for (Json::ArrayIndex i = 0; i < doors.size(); ++i) {
        // Door paths carry the index, e.g. "\"doors\" [2] / \"name\" is missing" for the third
        // door.
        if (!CheckDoorConfig(doors[i], "\"doors\" [" + std::to_string(i) + "]", fault)) {
            return false;
        }
    }
    return true;
}

// A configuration is a few kilobytes; anything this large is a wrong file.
const off_t k_maxConfigSize = 1024 * 1024;

// Opens with O_CLOEXEC and rejects anything that is not a regular file. Every failure path closes
// the descriptor and leaves a phrase in fault that begins with "is" or "cannot".
bool ReadWholeFile(const std::string& path, std::string& text, std::string& fault)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fault = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fault = std::string("cannot be examined: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fault = "is not a regular file";
        close(fd);
        return false;
    }
    // The size check on fstat rejects an oversized file before reading it; the second check during
    // the read catches text that grew beyond the limit after fstat.
    if (st.st_size > k_maxConfigSize) {
        fault = "is larger than 1 MiB";
        close(fd);
        return false;
    }
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fault = std::string("cannot be read: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(k_maxConfigSize)) {
            fault = "is larger than 1 MiB";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

}  // namespace

// Ports stay zero and logFileLocations false until a Load or FromJson call succeeds.
SimConfig::SimConfig() : _logFileLocations(false), _mcastPort(0), _tcpPort(0) {}

bool SimConfig::Load(const std::string& path, std::string& fault)
{
    std::string text;
    if (!ReadWholeFile(path, text, fault)) {
        return false;
    }
    Json::Reader reader;
    Json::Value value;
    // The third argument makes the parser keep comments.
    if (!reader.parse(text, value, true)) {
        // The reader's formatted messages span several lines. Trailing newlines and spaces are
        // stripped and inner newlines become spaces, so the fault stays on one line.
        std::string why = reader.getFormattedErrorMessages();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
            why.pop_back();
        }
        for (char& ch : why) {
            if (ch == '\n') {
                ch = ' ';
            }
        }
        fault = "is not JSON: " + why;
        return false;
    }
    return FromJson(value, fault);
}

bool SimConfig::FromJson(const Json::Value& value, std::string& fault)
{
    std::string why;
    if (!CheckConfigForm(value, why)) {
        fault = "is not a configuration response: " + why;
        return false;
    }
    // Runs after the form check, so ResponseMessage sees a value whose members already have the
    // expected types.
    if (!ResponseMessage(value).IsValid()) {
        fault = "is not a valid configuration response";
        return false;
    }
    const Json::Value& server = value["server"];
    // The form check only ensures an unsigned integer, so 0 and values above 65535 are rejected
    // here before the narrowing cast below.
    if (server["tcpPort"].asUInt() < 1 || server["tcpPort"].asUInt() > 65535) {
        fault = "\"server\" / \"tcpPort\" is not a port number (1 to 65535)";
        return false;
    }
    if (server["mcastPort"].asUInt() < 1 || server["mcastPort"].asUInt() > 65535) {
        fault = "\"server\" / \"mcastPort\" is not a port number (1 to 65535)";
        return false;
    }
    struct in_addr group;
    std::string groupText = server["mcastAddr"].asString();
    if (inet_pton(AF_INET, groupText.c_str(), &group) != 1 ||
        (ntohl(group.s_addr) & 0xf0000000U) != 0xe0000000U) {
        fault = "\"server\" / \"mcastAddr\" is not an IPv4 multicast address: \"" + groupText +
                "\"";
        return false;
    }
    if (!OneOf(value["logFacility"].asString(), g_facilityNames)) {
        fault = "\"logFacility\" is not one of user, auth, daemon, local0 to local7";
        return false;
    }
    if (!OneOf(value["minimumLogPriority"].asString(), g_priorityNames)) {
        fault =
            "\"minimumLogPriority\" is not one of emergency, alert, critical, error, warning, "
            "notice, info, debug";
        return false;
    }
    // Doors are collected in a local vector so that a failure part-way through leaves the stored
    // doors untouched.
    std::vector<Door> doors;
    std::set<std::string> names;
    const Json::Value& doorList = value["doors"];
    for (Json::ArrayIndex i = 0; i < doorList.size(); ++i) {
        Door door;
        door.name = doorList[i]["name"].asString();
        door.closedIsDoorClosed = doorList[i]["closedSwitch"]["closedIsDoorClosed"].asBool();
        door.closingClockwise = doorList[i]["encoder"]["closingClockwise"].asBool();
        std::string where = "\"doors\" [" + std::to_string(i) + "] / \"name\"";
        // Activation requests cannot name an empty door, and the status
        // keeps one member per name.
        if (door.name.empty()) {
            fault = where + " is empty";
            return false;
        }
        // The set's insert reports false for a name already seen, so the second door with a name
        // fails and the fault quotes the repeated name.
        if (!names.insert(door.name).second) {
            fault = where + " repeats the door name \"" + door.name + "\"";
            return false;
        }
        doors.push_back(door);
    }

    // Every announcement is one datagram: the status must fit in it at its
    // longest (texts and time at their longest lengths).
    Json::Value longest(Json::objectValue);
    // The worst-case status is built only to be measured. Each text field holds a fixed long
    // value, and its serialized compact size is compared with k_maxAnnouncement.
    longest["time"] = "0000-00-00T00:00:00Z";
    longest["location"]["latitude"] = value["location"]["latitude"];
    longest["location"]["longitude"] = value["location"]["longitude"];
    longest["garageDoorStatus"] = Json::Value(Json::objectValue);
    for (const Door& door : doors) {
        Json::Value& s = longest["garageDoorStatus"][door.name];
        s["name"] = door.name;
        s["state"] = "opening";
        s["closedSwitchState"] = "closed";
        s["buttonState"] = "released";
        s["percentClosed"] = 100;
        s["encoderState"] = "counterclockwise";
    }
    if (Json::FastWriter().write(longest).size() > k_maxAnnouncement) {
        fault = "has too many doors or too long door names: the status does not fit in one " +
                std::to_string(k_maxAnnouncement) + "-byte announcement";
        return false;
    }

    // The commit comes last: every check above has passed, so a failed load never leaves a
    // half-updated configuration.
    _value = value;
    _logFacility = value["logFacility"].asString();
    _logFileLocations = value["logFileLocations"].asBool();
    _minimumLogPriority = value["minimumLogPriority"].asString();
    // group.s_addr comes straight from inet_pton and is passed on as it is, without byte-order
    // conversion.
    _mcastAddr = Tav::Ipv4Address(static_cast<ipv4addr_t>(group.s_addr));
    _mcastPort = static_cast<uint16_t>(server["mcastPort"].asUInt());
    _tcpPort = static_cast<uint16_t>(server["tcpPort"].asUInt());
    _doors = doors;
    return true;
}

// Builds a fresh object from the stored value's latitude and longitude, leaving out every other
// member of the configuration.
Json::Value SimConfig::Location() const
{
    Json::Value location(Json::objectValue);
    location["latitude"] = _value["location"]["latitude"];
    location["longitude"] = _value["location"]["longitude"];
    return location;
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
