// Tav::Pi::Kelvo::RequestMessage: one request to the door-control daemon.
//
// The request is a JSON object ({"type":"status"}, ...) that travels as the
// plain text of exactly one SymCrypto::Message keyed with the shared secret
// of an authenticated connection. The object owns its JSON value and nothing
// else: it holds no descriptor and keeps no secret. Writers never validate;
// a receiver reads first and judges the value separately with IsValid.
//
// Not synchronised: one thread uses an object at a time. IsValid reads only a
// table that is built once and never changed, so it may run in several
// threads at once.
#ifndef TAV_PI_KELVO_REQUEST_MESSAGE_HH
#define TAV_PI_KELVO_REQUEST_MESSAGE_HH

#include <json/json.h>

#include <string>

namespace Tav {
namespace Pi {
namespace Kelvo {

class RequestMessage
{
public:
    enum RequestEnum {
        e_requestNone = 0,
        e_requestStatus = 1,
        e_requestOpenDoor = 2,
        e_requestCloseDoor = 3,
        e_requestGetConfig = 4,
        e_requestActivate = 5,
        e_requestGetMcastKey = 6
    };

    // An empty request: the value is JSON null.
    RequestMessage();
    // The request of that kind. door is stored, unchecked, only for
    // openDoor, closeDoor and activation; other kinds ignore it. A kind
    // outside 1..6 leaves the value null.
    RequestMessage(RequestEnum kind, const std::string& door);

    // Reads one encrypted message from fd (a connected stream descriptor)
    // under secret and parses its text into the value. False for a negative
    // fd or a message not read (the value is then unchanged) and for text
    // that is not JSON (the value is then not meaningful).
    bool Read(int fd, const std::string& secret);
    // Writes the value, as compact JSON, in one encrypted message; true when
    // the whole message was written. A negative fd writes nothing.
    bool Write(int fd, const std::string& secret) const;

    const Json::Value& Json() const { return _value; }

    // Whether the value is a request the daemon accepts: "status",
    // "getConfig", "getMcastKey" or "activation" with exactly its members.
    bool IsValid() const;

private:
    bool IsValidStatusRequest() const;
    bool IsValidGetConfigRequest() const;
    bool IsValidActivationRequest() const;
    bool IsValidGetMcastKeyRequest() const;

    Json::Value _value;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
