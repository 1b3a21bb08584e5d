// Tav::Pi::Kelvo::ResponseMessage: the daemon's answer to one request.
//
// The response is a JSON value carried, like the request, as the plain text
// of exactly one SymCrypto::Message under the connection's shared secret. It
// takes one of four forms: status, configuration, multicast key, or a lone
// door status; IsValid tells whether the value has one of them. The object
// owns its JSON value and nothing else. Reads empty the value first, so a
// failed read never leaves the members of an earlier response behind.
//
// Not synchronised: one thread uses an object at a time. No shared state.
#ifndef TAV_PI_KELVO_RESPONSE_MESSAGE_HH
#define TAV_PI_KELVO_RESPONSE_MESSAGE_HH

#include <json/json.h>

#include <istream>
#include <ostream>
#include <string>

namespace Tav {
namespace Pi {
namespace Kelvo {

class ResponseMessage
{
public:
    // An empty response: the value is JSON null.
    ResponseMessage();
    // A response holding a copy of value.
    ResponseMessage(const Json::Value& value);

    const Json::Value& Json() const { return _value; }
    // Replaces the value by a copy of value; returns the new value.
    const Json::Value& Json(const Json::Value& value);

    // Reads one encrypted message from fd under secret and parses its text
    // into the value. False for a negative fd, a message not read, or text
    // that is not JSON; the value must not be used then.
    bool Read(int fd, const std::string& secret);
    // The same from a stream. A stream that is already failed or bad is
    // returned untouched (the value is still emptied). Text that is not JSON
    // leaves the stream good: only the value shows it.
    std::istream& Read(std::istream& is, const std::string& secret);
    // Writes the value, as compact JSON, in one encrypted message; true when
    // the whole message was written. A negative fd writes nothing.
    bool Write(int fd, const std::string& secret) const;
    // The same to a stream, whose state tells the outcome; a failed or bad
    // stream is returned untouched.
    std::ostream& Write(std::ostream& os, const std::string& secret) const;

    // Whether the value is a status, configuration, multicast-key or lone
    // door-status response, tried in that order.
    bool IsValid() const;

protected:
    Json::Value _value;

private:
    bool IsValidStatusResponse() const;
    bool IsValidConfigResponse() const;
    bool IsValidDoorStatus(const Json::Value& door) const;
    bool IsValidDoorConfig(const Json::Value& door) const;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
