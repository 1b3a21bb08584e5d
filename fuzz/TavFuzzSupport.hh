// Helpers shared by the fuzz targets: descriptors that deliver the fuzzer's
// bytes to the code under test the way a peer would (socketpair, pipe, UDP
// on 127.0.0.1), fixed keys for the encrypted forms, and a key directory for
// the handshake made once per process.
//
// A helper that cannot set up its plumbing aborts: a fuzz target that ran
// without its input reaching the code would report a clean run for nothing.
// Everything here is for one thread unless said otherwise.
#ifndef TAV_FUZZ_SUPPORT_HH
#define TAV_FUZZ_SUPPORT_HH

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace TavFuzz {

[[noreturn]] inline void Die(const char* what)
{
    std::fprintf(stderr, "fuzz harness: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Closes a descriptor on scope exit.
class Fd
{
  public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return _fd; }
    void Reset(int fd = -1)
    {
        if (_fd >= 0)
            close(_fd);
        _fd = fd;
    }

  private:
    int _fd;
};

// Writes all bytes (blocking); false when the other end is gone.
inline bool WriteAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly len bytes within timeoutMs; false on end of file, error or
// timeout.
inline bool ReadExact(int fd, void* data, size_t len, int timeoutMs)
{
    char* p = static_cast<char*>(data);
    while (len > 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A connected stream socketpair whose second end holds the given bytes
// followed by end of file, as a peer that sent them and then closed its
// sending side. Returns the reading end; data must fit the socket buffer
// (callers stay well below 200 KiB).
inline int StreamWithBytes(const std::string& data)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        Die("socketpair");
    if (!WriteAll(sv[0], data.data(), data.size()))
        Die("write to socketpair");
    if (shutdown(sv[0], SHUT_WR) != 0)
        Die("shutdown");
    close(sv[0]);
    return sv[1];
}

// A UDP socket bound to 127.0.0.1 on a port the kernel picks, with a
// receive timeout so that a lost datagram cannot hang the run.
inline int LoopbackUdpSocket(struct sockaddr_in& bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Die("socket");
    std::memset(&bound, 0, sizeof(bound));
#ifdef __FreeBSD__
    bound.sin_len = sizeof(bound);
#endif
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound.sin_port = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&bound), sizeof(bound)) != 0)
        Die("bind 127.0.0.1");
    socklen_t len = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &len) != 0)
        Die("getsockname");
    struct timeval tv = {2, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        Die("SO_RCVTIMEO");
    int size = 1 << 20;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return fd;
}

// A stream secret for reading: 0x01, the 32-byte send key, the 32-byte
// receive key. Sealing with Swapped(secret) gives frames that secret reads,
// as the two ends of one connection hold the halves in opposite order.
inline std::string FixedStreamSecret()
{
    std::string s(1, '\x01');
    for (int i = 0; i < 32; ++i) s.push_back(static_cast<char>(0xa0 + i));
    for (int i = 0; i < 32; ++i) s.push_back(static_cast<char>(0x40 + i));
    return s;
}

inline std::string Swapped(const std::string& secret)
{
    return secret.substr(0, 1) + secret.substr(33, 32) + secret.substr(1, 32);
}

// A group key for datagrams: 0x02 and 32 bytes.
inline std::string FixedGroupKey()
{
    std::string s(1, '\x02');
    for (int i = 0; i < 32; ++i) s.push_back(static_cast<char>(0x11 * (i % 15) + 1));
    return s;
}

// Key pairs for a client and a daemon that trust each other, in a private
// temporary directory made on first use and removed at exit. The key
// checks refuse a world-writable directory, so it is a fresh mkdtemp one.
struct HandshakeKeys
{
    std::string dir;
    std::string clientKey;
    std::string daemonKey;
    std::string knownDaemons;
    std::string authorizedClients;
};

// Defined in TavFuzzKeys.cc (they need libTavAuth).
const HandshakeKeys& Keys();
// One stream frame carrying text that secret reads (sealed under
// Swapped(secret) with sequence number 0); the sender's counters are
// dropped again, so every call gives a frame with sequence 0.
std::string SealFrame(const std::string& secret, const std::string& text);

}  // namespace TavFuzz

#endif
