// Tav::Pi::Kelvo::PublicRequestMessage: a key-exchange request to the daemon.
//
// Asks the daemon for its public key ({"type":"getServerKey"}) or hands it a
// client's public key ({"type":"addClientKey","key":{...}}). One message is
// one UDP datagram whose payload is the compact JSON text and nothing else:
// in the clear and unauthenticated, so a receiver must judge what it got
// with IsValid. The object owns its JSON value and holds no socket.
//
// Not synchronised: one thread uses an object at a time.
#ifndef TAV_PI_KELVO_PUBLIC_REQUEST_MESSAGE_HH
#define TAV_PI_KELVO_PUBLIC_REQUEST_MESSAGE_HH

#include <sys/socket.h>

#include <json/json.h>

namespace Tav {
namespace Pi {
namespace Kelvo {

class PublicRequestMessage
{
public:
    enum RequestEnum {
        e_requestNone = 0,
        e_requestGetServerPublicKey = 1,
        e_requestAddClientPublicKey = 2
    };

    // An empty message: the value is JSON null.
    PublicRequestMessage();
    // The message of that kind. key is the key object ("name", "key") that
    // addClientKey carries, copied untested; getServerKey ignores it. A kind
    // outside 1..2 leaves the value null.
    PublicRequestMessage(RequestEnum kind, const Json::Value& key);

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
    bool IsValid(RequestEnum kind) const;
    // Whether it is a valid message of either kind.
    bool IsValid() const;

private:
    Json::Value _value;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
