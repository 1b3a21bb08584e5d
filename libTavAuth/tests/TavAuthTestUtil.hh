// Helpers shared by the libTavAuth tests: temporary key directories, a
// captured standard error (the logger writes there through LOG_PERROR), a
// check that no secret reaches the log, and the two ends of a handshake over
// socketpairs or loopback TCP, with a relay in the middle that records,
// cuts or alters the frames.
//
// Header-only so that each test program stays one translation unit.
#ifndef TAV_AUTH_TEST_UTIL_HH
#define TAV_AUTH_TEST_UTIL_HH

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TavAuth.hh"
#include "TavSysLogger.hh"

namespace TavAuthTest {

// The logger as the tests run it: LOG_PERROR, debug and above.
inline void OpenLog()
{
    static bool open = false;
    if (!open) {
        Tav::SysLogger::Open("tavauth-test", LOG_PERROR, LOG_USER);
        Tav::SysLogger::MinimumPriority(LOG_DEBUG);
        open = true;
    }
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tavauth-test.XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p == nullptr)
            throw std::runtime_error("mkdtemp failed");
        _path = p;
    }
    ~TempDir() { nftw(_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    const std::string& Path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// RFC 4648 Base64, written here so that the checks do not lean on the
// library's own encoder.
inline std::string Base64(const std::string& in)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2];
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (uint8_t)in[i] << 16;
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8;
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string Unbase64(const std::string& in)
{
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else
            continue;
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

inline std::string Hex(const std::string& in, bool upper = false)
{
    static const char lo[] = "0123456789abcdef";
    static const char up[] = "0123456789ABCDEF";
    const char* t = upper ? up : lo;
    std::string out;
    for (unsigned char c : in) {
        out += t[c >> 4];
        out += t[c & 15];
    }
    return out;
}

inline std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The 32-byte Ed25519 seed of a PKCS#8 v1 PEM file (RFC 8410: the DER is
// 48 bytes, the seed its last 32), and the Base64 body of the PEM.
inline std::string PemBody(const std::string& pem)
{
    std::string body;
    std::istringstream is(pem);
    std::string line;
    while (std::getline(is, line))
        if (line.compare(0, 5, "-----") != 0)
            body += line;
    return body;
}

inline std::string PemSeed(const std::string& pem)
{
    std::string der = Unbase64(PemBody(pem));
    return der.size() == 48 ? der.substr(16) : std::string();
}

// Standard error, redirected into a temporary file while a test runs.
class StderrCapture
{
public:
    void Start()
    {
        fflush(stderr);
        char tmpl[] = "/tmp/tavauth-stderr.XXXXXX";
        _fd = mkstemp(tmpl);
        unlink(tmpl);
        _saved = dup(2);
        dup2(_fd, 2);
    }
    std::string Text() const
    {
        std::string out;
        char buf[4096];
        off_t off = 0;
        ssize_t n;
        while ((n = pread(_fd, buf, sizeof(buf), off)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            off += n;
        }
        return out;
    }
    std::string Stop()
    {
        if (_fd < 0)
            return std::string();
        fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        std::string out = Text();
        close(_fd);
        _fd = -1;
        return out;
    }

private:
    int _fd = -1;
    int _saved = -1;
};

inline std::vector<std::string> Lines(const std::string& text, const std::string& with)
{
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line))
        if (line.find(with) != std::string::npos)
            out.push_back(line);
    return out;
}

// Base of every test that runs handshakes or messages: the log is captured
// for the whole test; at its end no registered secret may appear in it in
// raw, hex (either case) or Base64 form.
class LoggedTest : public ::testing::Test
{
protected:
    // Opened before the derived fixture's members make their keys.
    LoggedTest() { OpenLog(); }
    void SetUp() override { _capture.Start(); }
    void TearDown() override
    {
        std::string log = _capture.Stop();
        for (const std::string& s : _secrets) {
            EXPECT_EQ(log.find(s), std::string::npos) << "raw secret in the log";
            EXPECT_EQ(log.find(Hex(s)), std::string::npos) << "hex secret in the log";
            EXPECT_EQ(log.find(Hex(s, true)), std::string::npos) << "hex secret in the log";
            std::string b64 = Base64(s);
            while (!b64.empty() && b64.back() == '=')
                b64.pop_back();
            EXPECT_EQ(log.find(b64), std::string::npos) << "Base64 secret in the log";
        }
        if (HasFailure() || getenv("TAVAUTH_TEST_SHOWLOG"))
            std::cout << "--- captured log ---\n" << log << "--- end ---\n";
    }
    // Registers bytes that must never be logged (at least 8 bytes, so that
    // a chance match is not a concern).
    void Secret(const std::string& s)
    {
        if (s.size() >= 8)
            _secrets.push_back(s);
    }
    void SecretHalves(const std::string& secret)
    {
        if (secret.size() == 65) {
            Secret(secret.substr(1, 32));
            Secret(secret.substr(33, 32));
        }
    }
    std::string Log() const { return _capture.Text(); }
    // Lines of one side ("client", "daemon", "message") so far.
    std::vector<std::string> LogLines(const std::string& role) const
    {
        return Lines(Log(), "TavAuth " + role + " ");
    }

    StderrCapture _capture;
    std::vector<std::string> _secrets;
};

// Two identities and the files of a handshake in a private directory.
struct Identities
{
    TempDir dir;
    std::string clientKey, daemonKey, knownDaemons, authorizedClients;
    std::string clientLine, daemonLine;

    Identities()
    {
        clientKey = dir / "client";
        daemonKey = dir / "daemon_key";
        knownDaemons = dir / "known_daemons";
        authorizedClients = dir / "authorized_clients";
        Generate(clientKey, "alice", clientLine);
        Generate(daemonKey, "dorvikd", daemonLine);
        WriteFile(knownDaemons, daemonLine, 0644);
        WriteFile(authorizedClients, clientLine, 0644);
    }
    static void Generate(const std::string& path, const std::string& name, std::string& line)
    {
        ASSERT_TRUE(Tav::Auth::PKCrypto::GenerateKeyFiles(path, name));
        line = ReadFile(path + ".pub");
    }
    std::string ClientSeed() const { return PemSeed(ReadFile(clientKey)); }
    std::string DaemonSeed() const { return PemSeed(ReadFile(daemonKey)); }
};

struct Side
{
    bool ok = false;
    std::string peer;
    std::string secret;
};

inline void SocketPair(int fds[2])
{
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
}

// A connected TCP pair on 127.0.0.1: fds[0] the client's, fds[1] the
// daemon's.
inline void LoopbackPair(int fds[2])
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ASSERT_EQ(bind(l, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(l, reinterpret_cast<struct sockaddr*>(&a), &len), 0);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fds[0], 0);
    ASSERT_EQ(connect(fds[0], reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
    fds[1] = accept(l, nullptr, nullptr);
    ASSERT_GE(fds[1], 0);
    close(l);
}

// Reads exactly n bytes within ms milliseconds; fewer on end of file or
// timeout.
inline std::string ReadUpTo(int fd, size_t n, int ms = 15000)
{
    std::string out;
    while (out.size() < n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof(buf), n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

inline bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sits between client and daemon and passes the four frames on, one at a
// time, recording each. tamper(index, frame) may alter or shorten a frame;
// returning false cuts the connection after passing on what is left.
class Relay
{
public:
    typedef std::function<bool(int, std::string&)> Tamper;
    static constexpr size_t g_sizes[4] = {42, 158, 122, 28};

    Relay(int clientSide, int daemonSide, Tamper tamper)
        : _c(clientSide), _d(daemonSide), _tamper(tamper)
    {
        _thread = std::thread([this] { Run(); });
    }
    ~Relay() { Join(); }
    void Join()
    {
        if (_thread.joinable())
            _thread.join();
    }
    std::vector<std::string> frames;  // as received, before tampering
    size_t toDaemon = 0;

private:
    void Run()
    {
        for (int i = 0; i < 4; ++i) {
            int from = i % 2 == 0 ? _c : _d;
            int to = i % 2 == 0 ? _d : _c;
            std::string f = ReadUpTo(from, g_sizes[i]);
            frames.push_back(f);
            bool go = f.size() == g_sizes[i];
            if (_tamper && go)
                go = _tamper(i, f);
            WriteAll(to, f);
            if (i % 2 == 0)
                toDaemon += f.size();
            if (!go)
                break;
        }
        close(_c);
        close(_d);
    }
    int _c, _d;
    Tamper _tamper;
    std::thread _thread;
};

// Accept in a thread on fd; like a daemon, it closes the connection when
// Accept returns (the library never does).
class DaemonThread
{
public:
    DaemonThread(const Identities& ids, int fd)
        : _thread([this, &ids, fd] {
              Tav::Auth::PeerAuthenticator a(ids.daemonKey, ids.authorizedClients);
              side.ok = a.Accept(fd, side.peer, side.secret);
              close(fd);
          })
    {
    }
    ~DaemonThread() { Join(); }
    void Join()
    {
        if (_thread.joinable())
            _thread.join();
    }
    Side side;

private:
    std::thread _thread;
};

struct Outcome
{
    Side client;
    Side daemon;
    std::vector<std::string> frames;
    size_t toDaemon = 0;
};

// One handshake through a relay over socketpairs.
inline Outcome RunHandshake(const Identities& ids, Relay::Tamper tamper = nullptr,
                     const std::string& pin = std::string())
{
    Outcome run;
    int c[2];
    int d[2];
    SocketPair(c);
    SocketPair(d);
    {
        Relay relay(c[1], d[0], tamper);
        DaemonThread daemon(ids, d[1]);
        Tav::Auth::PeerAuthenticator client(ids.clientKey, ids.knownDaemons);
        run.client.peer = pin;
        run.client.ok = client.Authenticate(c[0], run.client.peer, run.client.secret);
        // The library never closes the descriptor; closing it lets the
        // relay and then the daemon see the end.
        close(c[0]);
        relay.Join();
        daemon.Join();
        run.daemon = daemon.side;
        run.frames = relay.frames;
        run.toDaemon = relay.toDaemon;
    }
    return run;
}

}  // namespace TavAuthTest

#endif
