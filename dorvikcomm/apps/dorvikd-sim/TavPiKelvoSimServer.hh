// Tav::Pi::Kelvo::SimServer: the network side of dorvikd-sim.
//
// Owns the doors, the TCP listener, the key-exchange UDP socket and the
// multicast sender, and the threads that serve them:
// - the caller's thread accepts TCP connections and hands each to one of a
//   fixed pool of workers (at most k_maxConnections at once, the handshake
//   limit of the authentication design; while all are busy, new connections
//   wait in the listen backlog); each sender address may open so many
//   connections a minute;
// - a worker runs the daemon side of the handshake, reads one request and
//   writes one response, each within 10 s, and forgets the session;
// - one thread answers key-exchange datagrams, rate-limited per sender;
// - one thread moves the doors and sends the status announcements.
// Stop (from any thread) ends the loops; connections already accepted are
// served to the end before Run returns.
//
// The config and the state must outlive the server.
#ifndef TAV_PI_KELVO_SIM_SERVER_HH
#define TAV_PI_KELVO_SIM_SERVER_HH

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "TavIpv4Address.hh"
#include "TavPiKelvoSimConfig.hh"
#include "TavPiKelvoSimDoor.hh"
#include "TavPiKelvoSimRateLimiter.hh"
#include "TavPiKelvoSimState.hh"
#include "TavSocket.hh"

namespace Tav {
namespace Pi {
namespace Kelvo {

struct SimOptions
{
    Tav::Ipv4Address listen = Tav::Ipv4Address(std::string("127.0.0.1"));
    int64_t intervalMs = 5000;
    bool pairing = false;
    int doorSpeed = 10;       // percent per second
    int64_t moveEveryMs = 0;  // 0: nobody presses a button
    unsigned connectionsPerMinute = 10;
    unsigned datagramsPerMinute = 30;
};

class SimServer
{
public:
    static const unsigned k_maxConnections = 8;
    static const int k_deadlineMs = 10000;

    SimServer(const SimConfig& config, SimState& state, const SimOptions& options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds the TCP and UDP sockets and sets up the multicast sender; false,
    // with the reason logged, when any of it fails.
    bool Open();
    // Serves until Stop; returns once every thread has ended.
    void Run();
    // Ends Run. Safe from any thread, not from a signal handler.
    void Stop();

    // The status response: time, location, one door status per door.
    Json::Value StatusDocument();

    static int64_t NowMs();

private:
    struct Connection
    {
        int fd;
        Tav::Ipv4Address peer;
        uint16_t port;
    };

    void Worker();
    void Serve(Connection& conn);
    void KeyExchange();
    void AnswerDatagram();
    void Ticker();
    void Announce(const Json::Value& status);
    // Both need _doorMutex held. Advance reports whether a door reached an
    // end position.
    bool AdvanceDoorsLocked(int64_t nowMs);
    Json::Value StatusDocumentLocked(int64_t nowMs);
    bool WaitWake(int fd, int timeoutMs);

    const SimConfig& _config;
    SimState& _state;
    SimOptions _options;

    Tav::Socket _listener;
    Tav::Socket _udp;
    Tav::Socket _mcast;
    int _wake[2];
    std::atomic<bool> _stopping;

    std::mutex _doorMutex;
    std::vector<SimDoor> _doors;
    std::map<std::string, size_t> _doorIndex;

    std::mutex _queueMutex;
    std::condition_variable _queueChanged;
    std::deque<Connection> _queue;
    unsigned _busy;

    std::mutex _tickMutex;
    std::condition_variable _tick;
    bool _announceNow;

    SimRateLimiter _connectionLimiter;
    SimRateLimiter _datagramLimiter;

    std::vector<std::thread> _threads;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
