// Tav::Auth::PeerAuthenticator: the handshake on one connected descriptor.
//
// Authenticate() is the client side, Accept() the daemon side. Both run the
// four-message signed ephemeral Diffie-Hellman handshake within a 10-second
// deadline and, on success, fill secret with the 65-byte connection secret
// (0x01, send key, receive key) that keys every SymCrypto::Message on the
// connection. Neither ever closes fd. Each outcome is logged once, without
// any key material.
//
// Not thread-safe per object; separate objects may run concurrently.
#ifndef TAV_PEER_AUTHENTICATOR_HH
#define TAV_PEER_AUTHENTICATOR_HH

#include <string>

#include "TavAuthExport.hh"

namespace Tav {
namespace Auth {

class TAVAUTH_API PeerAuthenticator
{
public:
    // keyPath: our private key (PKCS#8 PEM); trustPath: the key lines we
    // accept from the peer. Empty means the client defaults under the
    // user's home directory (~/.tavauth/id_rsa, ~/.tavauth/known_daemons).
    // The daemon passes both explicitly.
    PeerAuthenticator(const std::string& keyPath, const std::string& trustPath);
    ~PeerAuthenticator();

    // Client side. A non-empty peer pins the daemon key's name; on success
    // peer holds the matched name. On failure peer and secret are cleared.
    bool Authenticate(int fd, std::string& peer, std::string& secret);
    // Daemon side: peer receives the client key's name.
    bool Accept(int fd, std::string& peer, std::string& secret);

private:
    std::string _keyPath;
    std::string _trustPath;
};

}  // namespace Auth
}  // namespace Tav

#endif
