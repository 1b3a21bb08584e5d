// Tav::Pi::Kelvo::SimConfig: the configuration of dorvikd-sim.
//
// The configuration file is one JSON document in exactly the form of the
// daemon's configuration response, and the getConfig answer is that
// document. Load refuses anything else and says why: a file that cannot be
// read, text that is not JSON, a document that is not a configuration
// response, or settings the daemon cannot run with (a port of 0, a group
// that is not multicast, an unknown facility or priority, doors without a
// name or with the same name, a status too long for one announcement).
//
// A value type; not synchronised, read-only once loaded.
#ifndef TAV_PI_KELVO_SIM_CONFIG_HH
#define TAV_PI_KELVO_SIM_CONFIG_HH

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "TavIpv4Address.hh"

namespace Tav {
namespace Pi {
namespace Kelvo {

class SimConfig
{
public:
    struct Door
    {
        std::string name;
        bool closedIsDoorClosed;
        bool closingClockwise;
    };

    SimConfig();

    // Reads and checks the file. On failure, fault says what is wrong (the
    // file name is the caller's to add) and the object is unchanged.
    bool Load(const std::string& path, std::string& fault);
    // Checks a parsed document, as Load does after parsing.
    bool FromJson(const Json::Value& value, std::string& fault);

    // The whole document, as the getConfig answer.
    const Json::Value& Json() const { return _value; }
    // The status response's location: exactly latitude and longitude.
    Json::Value Location() const;
    const std::string& LogFacility() const { return _logFacility; }
    bool LogFileLocations() const { return _logFileLocations; }
    const std::string& MinimumLogPriority() const { return _minimumLogPriority; }
    const Tav::Ipv4Address& McastAddr() const { return _mcastAddr; }
    uint16_t McastPort() const { return _mcastPort; }
    uint16_t TcpPort() const { return _tcpPort; }
    const std::vector<Door>& Doors() const { return _doors; }

    // The largest plain text an announcement may carry.
    static const size_t k_maxAnnouncement = 1420;

private:
    Json::Value _value;
    std::string _logFacility;
    bool _logFileLocations;
    std::string _minimumLogPriority;
    Tav::Ipv4Address _mcastAddr;
    uint16_t _mcastPort;
    uint16_t _tcpPort;
    std::vector<Door> _doors;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
