// The handshake under attack: a real client and a real daemon (each in a
// thread, with the keys of TavFuzz::Keys()) talk through a relay, and the
// relay hands one side, the victim, one frame made from the fuzzer's bytes
// instead of the genuine one, then closes its sending direction.
//
// Input: one control byte, then the payload.
//   bit 0: which of the victim's incoming frames is replaced: the first
//          (M2 for the client, M1 for the daemon) or the second (M4, M3);
//          the frames before it pass unchanged.
//   bit 1: 0 replaces the frame with the payload; 1 XORs the payload over
//          the genuine frame (payload bytes beyond it are appended), so
//          that the fuzzer can keep the frame's shape and flip a few bits.
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - the victim succeeds exactly when the replaced frame was its last one
//   and equals the genuine frame: no change, truncation or trailing byte
//   in any frame goes unnoticed;
// - on success the secrets mirror each other and the peer is named, on
//   failure secret and peer are empty;
// - nothing waits for the 10-second deadline (the relay closes, so every
//   read ends at once): a run that takes seconds is a hang, which
//   scripts/fuzz (-timeout=10) reports.
#ifndef TAV_FUZZ_HANDSHAKE_HH
#define TAV_FUZZ_HANDSHAKE_HH

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <thread>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"

namespace TavFuzz {

enum class Victim
{
    Client,
    Daemon
};

inline void FuzzHandshake(Victim victim, const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4097)
        return;
    const bool second = (data[0] & 1) != 0;
    const bool overlay = (data[0] & 2) != 0;
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    static const size_t frameLen[5] = {0, 42, 158, 122, 28};
    const int target = victim == Victim::Client ? (second ? 4 : 2) : (second ? 3 : 1);
    const HandshakeKeys& keys = Keys();

    int c[2];
    int d[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, d) != 0)
        Die("socketpair");
    Fd clientEnd(c[0]), clientRelay(c[1]), daemonEnd(d[0]), daemonRelay(d[1]);

    std::string clientPeer = "stale", clientSecret = "stale";
    std::string daemonPeer = "stale", daemonSecret = "stale";
    bool clientOk = false;
    bool daemonOk = false;
    std::thread client([&] {
        Tav::Auth::PeerAuthenticator auth(keys.clientKey, keys.knownDaemons);
        clientPeer.clear();
        clientOk = auth.Authenticate(clientEnd.Get(), clientPeer, clientSecret);
    });
    std::thread daemon([&] {
        Tav::Auth::PeerAuthenticator auth(keys.daemonKey, keys.authorizedClients);
        daemonOk = auth.Accept(daemonEnd.Get(), daemonPeer, daemonSecret);
    });

    bool genuine = false;
    for (int i = 1; i <= target; ++i) {
        // Odd frames go from the client to the daemon.
        const int from = i % 2 == 1 ? clientRelay.Get() : daemonRelay.Get();
        const int to = i % 2 == 1 ? daemonRelay.Get() : clientRelay.Get();
        std::string frame(frameLen[i], '\0');
        if (!ReadExact(from, &frame[0], frame.size(), 5000))
            Die("a genuine handshake frame did not arrive");
        if (i < target) {
            if (!WriteAll(to, frame.data(), frame.size()))
                Die("relaying a genuine frame");
            continue;
        }
        std::string forged;
        if (overlay) {
            forged = frame;
            for (size_t j = 0; j < payload.size(); ++j) {
                if (j < forged.size())
                    forged[j] = static_cast<char>(forged[j] ^ payload[j]);
                else
                    forged.push_back(payload[j]);
            }
        } else {
            forged = payload;
        }
        genuine = forged == frame;
        // The victim may have stopped reading already; that is its answer.
        (void)WriteAll(to, forged.data(), forged.size());
        shutdown(to, SHUT_WR);
        shutdown(from, SHUT_WR);
    }
    client.join();
    daemon.join();

    const bool victimOk = victim == Victim::Client ? clientOk : daemonOk;
    const bool last = victim == Victim::Client ? target == 4 : target == 3;
    if (victimOk != (last && genuine))
        Die(victimOk ? "a forged frame was accepted" : "the genuine handshake failed");
    for (int side = 0; side < 2; ++side) {
        const bool ok = side == 0 ? clientOk : daemonOk;
        const std::string& peer = side == 0 ? clientPeer : daemonPeer;
        const std::string& secret = side == 0 ? clientSecret : daemonSecret;
        if (ok && (secret.size() != 65 || peer != (side == 0 ? "dorvikd@fuzz" : "client@fuzz")))
            Die("success without a secret or a peer name");
        if (!ok && (!secret.empty() || !peer.empty()))
            Die("a failed handshake left a secret or a peer name");
    }
    if (clientOk && daemonOk && clientSecret != Swapped(daemonSecret))
        Die("the two secrets do not mirror each other");
}

}  // namespace TavFuzz

#endif
