// Tav::Pi::Kelvo::PublicResponseMessage: the daemon's key-exchange answer.
//
// Either the daemon's public key ({"type":"serverKey","key":{...}}) or an
// acknowledgement ({"type":"ack"}). One message is one UDP datagram whose
// payload is the compact JSON text and nothing else: in the clear and
// unauthenticated, so the receiver judges it with IsValid of the kind it
// expects. The object owns its JSON value and holds no socket.
//
// Not synchronised: one thread uses an object at a time.
#ifndef TAV_PI_KELVO_PUBLIC_RESPONSE_MESSAGE_HH
#define TAV_PI_KELVO_PUBLIC_RESPONSE_MESSAGE_HH

#include <sys/socket.h>

#include <json/json.h>

namespace Tav {
namespace Pi {
namespace Kelvo {

class PublicResponseMessage
{
public:
    enum ResponseEnum {
        e_responseNone = 0,
        e_responseServerPublicKey = 1,
        e_responseAck = 2
    };

    // An empty message: the value is JSON null.
    PublicResponseMessage();
    // The message of that kind. key is the key object ("name", "key") that
    // serverKey carries, copied untested; ack ignores it. A kind outside
    // 1..2 leaves the value null.
    PublicResponseMessage(ResponseEnum kind, const Json::Value& key);

    // Receives one datagram from the UDP socket fd and parses it into the
    // value. from and fromLen are filled as recvfrom fills them (set
    // *fromLen to the size of the buffer first). Blocks on a blocking
    // socket until a datagram arrives; needs about 64 KiB of stack. False
    // for a negative fd (value unchanged), an error, an empty datagram or
    // text that is not JSON (value not meaningful).
    bool RecvFrom(int fd, struct sockaddr* from, socklen_t* fromLen);
    // Sends the value, as compact JSON, in one datagram to to; true when
    // the whole text went out. A negative fd sends nothing.
    bool SendTo(int fd, const struct sockaddr* to, socklen_t toLen) const;

    const Json::Value& Json() const { return _value; }

    // Whether the value is a valid message of that kind.
    bool IsValid(ResponseEnum kind) const;
    // Whether it is a valid message of either kind.
    bool IsValid() const;

private:
    Json::Value _value;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
