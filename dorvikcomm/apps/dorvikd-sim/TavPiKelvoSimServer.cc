/*
 * Runs the simulated daemon. Open makes a wake-up pipe, a TCP listener, a UDP socket for key
 * exchange on the same address and port, and a multicast sender. Run starts the worker threads, a
 * key-exchange thread and a ticker, and then accepts connections, rate-limits them and queues them
 * for the workers. Each worker authenticates a client, answers one request and closes. The ticker
 * moves the doors on, presses door buttons in turn if asked to, and multicasts the encrypted
 * status. _doors is guarded by _doorMutex, the queue and _busy by _queueMutex, and _announceNow by
 * _tickMutex; Stop sets _stopping and writes to the pipe to release every blocked wait.
 */
#include "TavPiKelvoSimServer.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "TavAuth.hh"
#include "TavPiKelvoPublicRequestMessage.hh"
#include "TavPiKelvoPublicResponseMessage.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavPiKelvoResponseMessage.hh"
#include "TavSvnTag.hh"
#include "TavSysLogger.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/TavPiKelvoSimServer.cc 1 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

namespace {

// How often the doors are moved on and the announcement clock looked at.
const int k_tickMs = 100;

// Formats "address:port" for log lines.
std::string Who(const Tav::Ipv4Address& addr, uint16_t port)
{
    return std::string(addr) + ":" + std::to_string(port);
}

// Gives the current wall-clock time in UTC; if conversion or formatting fails, it falls back to
// the epoch text.
std::string TimeText()
{
    time_t now = time(nullptr);
    struct tm utc;
    char buf[32];
    if (gmtime_r(&now, &utc) == nullptr ||
        strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        return "1970-01-01T00:00:00Z";
    }
    return buf;
}

// The false argument keeps the encoder from inserting line breaks. The source owns the encoder and
// the sink chained to it.
std::string Base64(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource source(
        bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// Forgets the connection's sequence counters and wipes its secret, however
// the exchange ends.
class SessionGuard
{
public:
    explicit SessionGuard(std::string& secret) : _secret(secret) {}
    // Runs on every return from Serve. An empty secret means no session was made, so there is
    // nothing to forget. The bytes are zeroed before clear so they do not linger in the buffer.
    ~SessionGuard()
    {
        if (!_secret.empty()) {
            Tav::Auth::ForgetSession(_secret);
            std::fill(_secret.begin(), _secret.end(), '\0');
            _secret.clear();
        }
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    std::string& _secret;
};

// Adds FD_CLOEXEC while keeping the other descriptor flags; returns false if either fcntl call
// fails.
bool SetCloseOnExec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

// Builds one SimDoor per configured door, in order. Each index is taken before emplace_back, so
// _doorIndex maps a name to its element. _doors does not change size afterwards.
SimServer::SimServer(const SimConfig& config, SimState& state, const SimOptions& options)
    : _config(config),
      _state(state),
      _options(options),
      _stopping(false),
      _busy(0),
      _announceNow(false),
      _connectionLimiter(options.connectionsPerMinute),
      _datagramLimiter(options.datagramsPerMinute)
{
    // -1 marks the pipe as not yet made; Stop and the destructor check it.
    _wake[0] = _wake[1] = -1;
    int64_t now = NowMs();
    for (const SimConfig::Door& door : config.Doors()) {
        _doorIndex[door.name] = _doors.size();
        _doors.emplace_back(door.name, door.closedIsDoorClosed, door.closingClockwise,
                            options.doorSpeed, now);
    }
}

// Run joins and clears its threads itself, so only threads left by a Run that never finished are
// joined here.
SimServer::~SimServer()
{
    Stop();
    for (std::thread& t : _threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    for (int fd : _wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Uses the steady clock because the doors and the limiters compare differences of these times.
int64_t SimServer::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SimServer::Open()
{
    // Stop writes a byte to this pipe. The byte is never read, so every later WaitWake also sees
    // the pipe readable and returns false.
    if (pipe(_wake) != 0) {
        SYSLOGGER_LOG(LOG_ERR, "cannot make the wake-up pipe: %m");
        return false;
    }
    SetCloseOnExec(_wake[0]);
    SetCloseOnExec(_wake[1]);

    const Tav::Ipv4Address& addr = _options.listen;
    const uint16_t port = _config.TcpPort();
    int one = 1;
    if (!_listener.Open(AF_INET, SOCK_STREAM, 0) ||
        !_listener.Setsockopt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one)) {
        SYSLOGGER_LOG(LOG_ERR, "cannot open the TCP socket: %m");
        return false;
    }
    if (!_listener.Bind(addr, port)) {
        SYSLOGGER_LOG(LOG_ERR, "cannot bind TCP %s: %m", Who(addr, port).c_str());
        return false;
    }
    // With a non-blocking listener, an Accept after poll cannot block when the connection has
    // already gone; it fails with one of the errors ignored in Run.
    if (!_listener.Listen(16) || !_listener.SetNonBlocking()) {
        SYSLOGGER_LOG(LOG_ERR, "cannot listen on TCP %s: %m", Who(addr, port).c_str());
        return false;
    }
    if (!_udp.Open(AF_INET, SOCK_DGRAM, 0)) {
        SYSLOGGER_LOG(LOG_ERR, "cannot open the UDP socket: %m");
        return false;
    }
    if (!_udp.Bind(addr, port) || !_udp.SetNonBlocking()) {
        SYSLOGGER_LOG(LOG_ERR, "cannot bind UDP %s: %m", Who(addr, port).c_str());
        return false;
    }
    // Announcements stay on the local link and leave by the interface of
    // the listen address; looped back so watchers on this host see them.
    unsigned char ttl = 1;
    unsigned char loop = 1;
    struct in_addr interface;
    interface.s_addr = addr.Raw();
    if (!_mcast.Open(AF_INET, SOCK_DGRAM, 0) ||
        !_mcast.Setsockopt(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) ||
        !_mcast.Setsockopt(IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) ||
        !_mcast.Setsockopt(IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface)) {
        SYSLOGGER_LOG(LOG_ERR, "cannot set up the multicast socket: %m");
        return false;
    }
    SYSLOGGER_LOG(LOG_INFO, "listening on TCP and UDP %s, announcing to %s every %lld ms",
                  Who(addr, port).c_str(), Who(_config.McastAddr(), _config.McastPort()).c_str(),
                  static_cast<long long>(_options.intervalMs));
    return true;
}

// exchange makes only the first call write the wake byte. Each mutex is locked and released before
// its notify. That way a thread that has checked its predicate but not yet begun waiting cannot
// miss the wake-up.
void SimServer::Stop()
{
    if (!_stopping.exchange(true) && _wake[1] >= 0) {
        char byte = 1;
        ssize_t n;
        do {
            n = write(_wake[1], &byte, 1);
        } while (n < 0 && errno == EINTR);
    }
    {
        std::lock_guard<std::mutex> guard(_queueMutex);
    }
    _queueChanged.notify_all();
    {
        std::lock_guard<std::mutex> guard(_tickMutex);
    }
    _tick.notify_all();
}

// Returns true only when fd is readable and no stop is pending. A timeout, a poll error, a stop or
// a byte on the wake pipe gives false. Interrupted polls are retried.
bool SimServer::WaitWake(int fd, int timeoutMs)
{
    struct pollfd fds[2];
    fds[0].fd = fd;
    fds[0].events = POLLIN;
    fds[1].fd = _wake[0];
    fds[1].events = POLLIN;
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        int n = poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SYSLOGGER_LOG(LOG_ERR, "poll failed: %m");
            return false;
        }
        if (_stopping || fds[1].revents != 0) {
            return false;
        }
        return n > 0;
    }
}

void SimServer::Run()
{
    for (unsigned i = 0; i < k_maxConnections; ++i) {
        _threads.emplace_back(&SimServer::Worker, this);
    }
    _threads.emplace_back(&SimServer::KeyExchange, this);
    _threads.emplace_back(&SimServer::Ticker, this);

    while (!_stopping) {
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            // Accepts only while fewer than k_maxConnections connections are queued or being
            // served; further clients wait in the listen backlog.
            _queueChanged.wait(lock, [this] { return _stopping || _busy < k_maxConnections; });
        }
        if (_stopping || !WaitWake(_listener, -1)) {
            break;
        }
        Tav::Socket conn;
        Tav::Ipv4Address peer;
        uint16_t port = 0;
        if (!_listener.Accept(conn, peer, port)) {
            int err = errno;
            // Transient errors just retry; any other error pauses one tick before the next
            // attempt.
            if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED) {
                SYSLOGGER_LOG(LOG_ERR, "accept failed: %m");
                // Out of descriptors: let the workers free some.
                std::this_thread::sleep_for(std::chrono::milliseconds(k_tickMs));
            }
            continue;
        }
        if (!_connectionLimiter.Allow(peer, NowMs())) {
            SYSLOGGER_LOG(LOG_WARNING, "%s: too many connections this minute; closed",
                          Who(peer, port).c_str());
            continue;
        }
        // Detach hands the descriptor over to the queue entry, and Serve attaches it again.
        int fd = conn;
        conn.Detach();
        {
            std::lock_guard<std::mutex> guard(_queueMutex);
            _queue.push_back(Connection{fd, peer, port});
            // _busy counts queued connections plus those being served; Worker decrements it after
            // Serve.
            ++_busy;
        }
        _queueChanged.notify_all();
    }
    // The listener is closed and the other threads are stopped, then all are joined. Workers
    // finish the queued connections before they return.
    _listener.Close();
    Stop();
    for (std::thread& t : _threads) {
        t.join();
    }
    _threads.clear();
    SYSLOGGER_LOG(LOG_INFO, "stopped");
}

// Takes connections in arrival order, and returns only once stopping with an empty queue.
void SimServer::Worker()
{
    for (;;) {
        Connection conn;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _queueChanged.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // Accepted connections are served to the end, also when stopping.
            if (_queue.empty()) {
                return;
            }
            conn = _queue.front();
            _queue.pop_front();
        }
        Serve(conn);
        {
            std::lock_guard<std::mutex> guard(_queueMutex);
            --_busy;
        }
        _queueChanged.notify_all();
    }
}

// Serves exactly one request per connection: socket options, authentication, a wait for the
// request, then reading, answering and writing. Every failure just returns and ends the
// connection.
void SimServer::Serve(Connection& conn)
{
    Tav::Socket sock;
    sock.Attach(conn.fd);
    const std::string who = Who(conn.peer, conn.port);
    // Accepted sockets inherit non-blocking mode on some systems.
    sock.SetBlocking();
    int one = 1;
    struct timeval deadline;
    // Only whole seconds of k_deadlineMs are used; any remainder is dropped.
    deadline.tv_sec = k_deadlineMs / 1000;
    deadline.tv_usec = 0;
    if (!sock.Setsockopt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) ||
        !sock.Setsockopt(SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline) ||
        !sock.Setsockopt(SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline)) {
        SYSLOGGER_LOG(LOG_ERR, "%s: cannot set socket options: %m", who.c_str());
        return;
    }

    std::string client;
    std::string secret;
    // Declared after secret, so it is destroyed first and its reference stays valid in the
    // destructor.
    SessionGuard session(secret);
    Tav::Auth::PeerAuthenticator authenticator(_state.KeyPath(), _state.AuthorizedPath());
    if (!authenticator.Accept(sock, client, secret)) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s: not authenticated; closed", who.c_str());
        return;
    }

    struct pollfd pfd;
    pfd.fd = sock;
    pfd.events = POLLIN;
    pfd.revents = 0;
    int ready;
    do {
        // An authenticated client that sends nothing is let go after k_deadlineMs.
        ready = poll(&pfd, 1, k_deadlineMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s (%s): no request within %d s; closed", who.c_str(),
                      client.c_str(), k_deadlineMs / 1000);
        return;
    }
    RequestMessage request;
    if (!request.Read(sock, secret)) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s (%s): no readable request; closed", who.c_str(),
                      client.c_str());
        return;
    }
    if (!request.IsValid()) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s (%s): invalid request; closed without an answer",
                      who.c_str(), client.c_str());
        return;
    }

    const std::string type = request.Json()["type"].asString();
    Json::Value answer;
    if (type == "status") {
        answer = StatusDocument();
    } else if (type == "getConfig") {
        answer = _config.Json();
    } else if (type == "getMcastKey") {
        answer = Json::Value(Json::objectValue);
        answer["mcastKey"] = Base64(_state.GroupKey());
    } else if (type == "activation") {
        const std::string door = request.Json()["door"].asString();
        auto it = _doorIndex.find(door);
        if (it == _doorIndex.end()) {
            SYSLOGGER_LOG(LOG_NOTICE, "%s (%s): activation of an unknown door; closed without "
                          "an answer", who.c_str(), client.c_str());
            return;
        }
        {
            // The press and the answer use the same time, so the answer shows the state right
            // after the press.
            std::lock_guard<std::mutex> guard(_doorMutex);
            int64_t now = NowMs();
            SimDoor& d = _doors[it->second];
            d.Press(now);
            answer = d.Status(now);
        }
        SYSLOGGER_LOG(LOG_INFO, "%s (%s): door %s activated, now %s", who.c_str(),
                      client.c_str(), door.c_str(), answer["state"].asCString());
        {
            // Asks the ticker to announce the new state at once instead of at its next tick or
            // interval.
            std::lock_guard<std::mutex> guard(_tickMutex);
            _announceNow = true;
        }
        _tick.notify_all();
    }
    if (!ResponseMessage(answer).Write(sock, secret)) {
        SYSLOGGER_LOG(LOG_ERR, "%s (%s): cannot write the %s response", who.c_str(),
                      client.c_str(), type.c_str());
        return;
    }
    SYSLOGGER_LOG(LOG_INFO, "%s (%s): %s answered", who.c_str(), client.c_str(), type.c_str());
}

// Moves the doors on before reporting. A door that reaches its end here would show no change to
// the ticker's own Advance, so an announcement is requested.
Json::Value SimServer::StatusDocument()
{
    bool changed = false;
    Json::Value status;
    {
        std::lock_guard<std::mutex> guard(_doorMutex);
        int64_t now = NowMs();
        changed = AdvanceDoorsLocked(now);
        status = StatusDocumentLocked(now);
    }
    if (changed) {
        // The ticker would not see this change any more.
        {
            std::lock_guard<std::mutex> guard(_tickMutex);
            _announceNow = true;
        }
        _tick.notify_all();
    }
    return status;
}

// The caller holds _doorMutex. Returns true if any door changed state.
bool SimServer::AdvanceDoorsLocked(int64_t nowMs)
{
    bool changed = false;
    for (SimDoor& door : _doors) {
        if (door.Advance(nowMs)) {
            SYSLOGGER_LOG(LOG_INFO, "door %s is %s", door.Name().c_str(),
                          SimDoor::StateText(door.State()));
            changed = true;
        }
    }
    return changed;
}

// The caller holds _doorMutex. Doors are keyed by name. The time field is wall-clock time, while
// nowMs is steady-clock time for the doors.
Json::Value SimServer::StatusDocumentLocked(int64_t nowMs)
{
    Json::Value status(Json::objectValue);
    status["time"] = TimeText();
    status["location"] = _config.Location();
    Json::Value doors(Json::objectValue);
    for (const SimDoor& door : _doors) {
        doors[door.Name()] = door.Status(nowMs);
    }
    status["garageDoorStatus"] = doors;
    return status;
}

// Answers one datagram per wake-up until a stop or a poll error.
void SimServer::KeyExchange()
{
    while (WaitWake(_udp, -1)) {
        AnswerDatagram();
    }
}

void SimServer::AnswerDatagram()
{
    PublicRequestMessage request;
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    socklen_t fromLen = sizeof from;
    bool parsed = request.RecvFrom(_udp, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
    // A short or non-IPv4 sender address is treated as nothing received.
    if (fromLen < sizeof from || from.sin_family != AF_INET) {
        return;  // nothing was received
    }
    const Tav::Ipv4Address sender(static_cast<ipv4addr_t>(from.sin_addr.s_addr));
    const std::string who = Who(sender, ntohs(from.sin_port));
    // The limit is checked before parsing, so unparsable datagrams count against their sender too.
    if (!_datagramLimiter.Allow(sender, NowMs())) {
        SYSLOGGER_LOG(LOG_DEBUG, "%s: datagram over the rate limit; dropped", who.c_str());
        return;
    }
    if (!parsed) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s: datagram is not JSON; no answer", who.c_str());
        return;
    }
    const struct sockaddr* to = reinterpret_cast<const struct sockaddr*>(&from);
    if (request.IsValid(PublicRequestMessage::e_requestGetServerPublicKey)) {
        Json::Value key(Json::objectValue);
        key["name"] = _state.KeyName();
        key["key"] = _state.PublicKey().ToBase64String();
        if (!PublicResponseMessage(PublicResponseMessage::e_responseServerPublicKey, key)
                 .SendTo(_udp, to, fromLen)) {
            SYSLOGGER_LOG(LOG_ERR, "%s: cannot send the server key: %m", who.c_str());
            return;
        }
        SYSLOGGER_LOG(LOG_INFO, "%s: server key sent", who.c_str());
        return;
    }
    if (!request.IsValid(PublicRequestMessage::e_requestAddClientPublicKey)) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s: not a valid key-exchange request; no answer",
                      who.c_str());
        return;
    }
    const std::string name = request.Json()["key"]["name"].asString();
    const std::string base64 = request.Json()["key"]["key"].asString();
    std::string why;
    SimState::AddResult result = _state.AddClientKey(name, base64, _options.pairing, why);
    // A refused key gets no answer. Any other result is acknowledged, but only a newly added key
    // is logged.
    if (result == SimState::e_refused) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s: client key refused (%s); no answer", who.c_str(),
                      why.c_str());
        return;
    }
    Tav::Auth::PKCrypto::PublicKey key;
    Tav::Auth::PKCrypto::PublicKey::FromBase64String(base64, key);
    if (result == SimState::e_added) {
        SYSLOGGER_LOG(LOG_NOTICE, "%s: client key %s %s %s", who.c_str(), name.c_str(),
                      key.Fingerprint().c_str(),
                      _options.pairing ? "authorized (pairing is on)"
                                       : "pending; approve it with: dorvikd-sim approve");
    }
    if (!PublicResponseMessage(PublicResponseMessage::e_responseAck, Json::Value())
             .SendTo(_udp, to, fromLen)) {
        SYSLOGGER_LOG(LOG_ERR, "%s: cannot send the ack: %m", who.c_str());
    }
}

// nextAnnouncement starts at now, so the first pass announces. With three doors and moveEveryMs
// 5000, door 0 is pressed at 5 s, door 1 at 10 s, door 2 at 15 s and door 0 again at 20 s.
void SimServer::Ticker()
{
    int64_t now = NowMs();
    int64_t nextAnnouncement = now;
    int64_t nextPress = now + _options.moveEveryMs;
    size_t nextDoor = 0;
    while (!_stopping) {
        now = NowMs();
        bool changed = false;
        Json::Value status;
        {
            std::lock_guard<std::mutex> guard(_doorMutex);
            changed = AdvanceDoorsLocked(now);
            if (_options.moveEveryMs > 0 && now >= nextPress && !_doors.empty()) {
                SimDoor& door = _doors[nextDoor];
                door.Press(now);
                SYSLOGGER_LOG(LOG_INFO, "the wall button of door %s was pressed, now %s",
                              door.Name().c_str(), SimDoor::StateText(door.State()));
                nextDoor = (nextDoor + 1) % _doors.size();
                nextPress = now + _options.moveEveryMs;
                changed = true;
            }
            // Built under the same lock as the advance, so the announced status matches the state
            // just reached.
            status = StatusDocumentLocked(now);
        }
        bool due;
        {
            std::lock_guard<std::mutex> guard(_tickMutex);
            // _announceNow is read and cleared under _tickMutex. A request set after this point
            // makes the wait below return at once.
            due = changed || _announceNow || now >= nextAnnouncement;
            _announceNow = false;
        }
        if (due) {
            Announce(status);
            // The interval restarts at each announcement, so announcements made for changes also
            // push back the periodic one.
            nextAnnouncement = now + _options.intervalMs;
        }
        std::unique_lock<std::mutex> lock(_tickMutex);
        // Wakes early on a stop or an announcement request, and otherwise every k_tickMs.
        _tick.wait_for(lock, std::chrono::milliseconds(k_tickMs),
                       [this] { return _stopping || _announceNow; });
    }
}

void SimServer::Announce(const Json::Value& status)
{
    // Encrypts the compact JSON status with the group key and sends it to the configured group; a
    // result below 1 counts as failure.
    Tav::Auth::SymCrypto::Message message(_state.GroupKey(), Json::FastWriter().write(status));
    if (message.SendTo(_mcast, 0, _config.McastAddr(), _config.McastPort()) < 1) {
        SYSLOGGER_LOG(LOG_ERR, "cannot send the announcement to %s",
                      Who(_config.McastAddr(), _config.McastPort()).c_str());
        return;
    }
    SYSLOGGER_LOG(LOG_DEBUG, "announcement sent to %s",
                  Who(_config.McastAddr(), _config.McastPort()).c_str());
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
