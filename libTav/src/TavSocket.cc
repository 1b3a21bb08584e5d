// Tav::Socket: thin wrappers of the BSD socket calls. Forms taking an
// Ipv4Address build the socket address and go through the virtual raw form.
#include "TavSocket.hh"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "TavSysLogger.hh"
#include "TavSvnTag.hh"

// BSD socket addresses start with a length byte (sin_len, sun_len); Linux
// has none.
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__) || defined(__APPLE__) || defined(SIN_LEN)
#define TAV_HAVE_SOCKADDR_LEN 1
#endif

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavSocket.cc 9014 $");

namespace Tav {

namespace {

struct sockaddr_in MakeSockaddrIn(const Ipv4Address& addr, uint16_t port)
{
    struct sockaddr_in sin;
    // Zeroing clears sin_zero and any padding; the address is copied raw because Ipv4Address
    // already holds network order, while the port is converted here from host order.
    memset(&sin, 0, sizeof(sin));
#ifdef TAV_HAVE_SOCKADDR_LEN
    sin.sin_len = sizeof(sin);
#endif
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr.Raw();
    sin.sin_port = htons(port);
    return sin;
}

}  // namespace

Socket::Socket() : Descriptor(), _type(0), _headerIncluded(false) {}

Socket::Socket(const Socket& s) : Descriptor(s), _type(s._type), _headerIncluded(s._headerIncluded)
{
}

Socket& Socket::operator=(const Socket& s)
{
    // Self-assignment must return here, since the next steps would close the descriptor before
    // duplicating it.
    if (this == &s) {
        return *this;
    }
    _type = s._type;
    _headerIncluded = s._headerIncluded;
    if (_fd >= 0) {
        close(_fd);
        _fd = -1;
    }
    if (s._fd >= 0) {
        // dup gives this object its own descriptor for the same socket, so each copy can close
        // independently; a failed dup stores -1, and a source without a descriptor leaves this one
        // without one.
        _fd = dup(s._fd);
    }
    return *this;
}

bool Socket::Open(int domain, int type, int protocol)
{
    if (_fd >= 0) {
        Close();
    }
    // _type is cleared first so a failed socket() leaves type 0 alongside the negative descriptor.
    _type = 0;
    _fd = socket(domain, type, protocol);
    if (_fd >= 0) {
        _type = type;
    }
    return _fd >= 0;
}

// The returning forms build the result in one named object so that it is
// constructed in place: a copy would dup() the new descriptor.
Socket Socket::Accept(struct sockaddr_in& peer)
{
    Socket accepted;
    // peerLen is in and out for accept; the returned length is discarded. A failed accept returns
    // the default-constructed Socket, which callers test through its bool conversion, and an
    // accepted one keeps type 0 and a clear header flag.
    socklen_t peerLen = sizeof(peer);
    int fd = accept(_fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
    if (fd >= 0) {
        accepted._fd = fd;
    }
    return accepted;
}

Socket Socket::Accept(Ipv4Address& peer, uint16_t& port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    Socket accepted = Accept(sin);
    // peer and port are written only when accept succeeded.
    if (accepted) {
        peer = Ipv4Address(sin.sin_addr.s_addr);
        port = ntohs(sin.sin_port);
    }
    return accepted;
}

bool Socket::Accept(Socket& newSocket, struct sockaddr_in& peer)
{
    socklen_t peerLen = sizeof(peer);
    int fd = accept(_fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
    // On failure newSocket is not touched.
    if (fd < 0) {
        return false;
    }
    newSocket.Attach(fd);
    return true;
}

bool Socket::Accept(Socket& newSocket, Ipv4Address& peer, uint16_t& port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    if (!Accept(newSocket, sin)) {
        return false;
    }
    peer = Ipv4Address(sin.sin_addr.s_addr);
    port = ntohs(sin.sin_port);
    return true;
}

Socket Socket::Accept(struct sockaddr_un& peer)
{
    Socket accepted;
    socklen_t peerLen = sizeof(peer);
    int fd = accept(_fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
    if (fd >= 0) {
        accepted._fd = fd;
    }
    return accepted;
}

bool Socket::Accept(Socket& newSocket, struct sockaddr_un& peer)
{
    socklen_t peerLen = sizeof(peer);
    int fd = accept(_fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
    if (fd < 0) {
        return false;
    }
    newSocket.Attach(fd);
    return true;
}

bool Socket::Listen(int backlog)
{
    // A negative descriptor fails without calling listen.
    if (_fd < 0) {
        return false;
    }
    return listen(_fd, backlog) == 0;
}

bool Socket::Bind(const struct sockaddr_in& sockAddr)
{
    if (bind(_fd, reinterpret_cast<const struct sockaddr*>(&sockAddr), sizeof(sockAddr)) == 0) {
        return true;
    }
    // %m expands errno at the time of the log call; keep it for the caller
    // as well.
    int saved = errno;
    SYSLOGGER_LOG(LOG_ERR, "bind(%d,%p,%d) failed: %m", _fd, static_cast<const void*>(&sockAddr),
                  static_cast<int>(sizeof(sockAddr)));
    errno = saved;
    return false;
}

bool Socket::Bind(const Ipv4Address& addr, uint16_t port)
{
    struct sockaddr_in sin = MakeSockaddrIn(addr, port);
    return Bind(sin);
}

bool Socket::Bind(const struct sockaddr_un& sockAddr)
{
    // The address length covers the path without its terminator; strnlen
    // stops at the end of sun_path when the caller filled it completely.
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) +
                                           strnlen(sockAddr.sun_path, sizeof(sockAddr.sun_path)));
    // Failures here are not logged, unlike the sockaddr_in form.
    return bind(_fd, reinterpret_cast<const struct sockaddr*>(&sockAddr), len) == 0;
}

bool Socket::Connect(const struct sockaddr_in& sockAddr)
{
    return connect(_fd, reinterpret_cast<const struct sockaddr*>(&sockAddr), sizeof(sockAddr)) == 0;
}

bool Socket::Connect(const Ipv4Address& addr, uint16_t port)
{
    struct sockaddr_in sin = MakeSockaddrIn(addr, port);
    return Connect(sin);
}

bool Socket::Connect(const struct sockaddr_un& sockAddr)
{
    // Passes the full structure size rather than the path-based length that Bind computes.
    return connect(_fd, reinterpret_cast<const struct sockaddr*>(&sockAddr), sizeof(sockAddr)) == 0;
}

bool Socket::Getpeername(struct sockaddr* addr, socklen_t& addrLen)
{
    // addrLen is in and out: the buffer size going in, the address length coming out.
    return getpeername(_fd, addr, &addrLen) == 0;
}

bool Socket::Getpeername(Ipv4Address& addr, uint16_t& port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    socklen_t len = sizeof(sin);
    // A peer of another family, such as a local-domain socket, fails here instead of being read as
    // IPv4.
    if (!Getpeername(reinterpret_cast<struct sockaddr*>(&sin), len) || sin.sin_family != AF_INET) {
        return false;
    }
    addr = Ipv4Address(sin.sin_addr.s_addr);
    port = ntohs(sin.sin_port);
    return true;
}

bool Socket::Getsockname(struct sockaddr* addr, socklen_t& addrLen)
{
    return getsockname(_fd, addr, &addrLen) == 0;
}

bool Socket::Getsockname(Ipv4Address& addr, uint16_t& port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    socklen_t len = sizeof(sin);
    // Same family check as Getpeername, for the local end.
    if (!Getsockname(reinterpret_cast<struct sockaddr*>(&sin), len) || sin.sin_family != AF_INET) {
        return false;
    }
    addr = Ipv4Address(sin.sin_addr.s_addr);
    port = ntohs(sin.sin_port);
    return true;
}

bool Socket::Setsockopt(int level, int optname, const void* optval, socklen_t optlen)
{
    if (setsockopt(_fd, level, optname, optval, optlen) != 0) {
        return false;
    }
    // Recorded only after the kernel accepted the option, so _headerIncluded reflects what is set
    // on the socket.
    if (level == IPPROTO_IP && optname == IP_HDRINCL) {
        // The kernel also takes a single byte for this option; read no more
        // than the caller passed.
        int value = 0;
        // A 1-byte value lands in the first byte of value; any nonzero byte still makes the whole
        // int nonzero.
        memcpy(&value, optval, optlen < sizeof(value) ? optlen : sizeof(value));
        _headerIncluded = value != 0;
    }
    return true;
}

bool Socket::Getsockopt(int level, int optname, void* optval, socklen_t& optlen)
{
    return getsockopt(_fd, level, optname, optval, &optlen) == 0;
}

ssize_t Socket::RecvFrom(void* buf, size_t len, int flags, struct sockaddr_in& from)
{
    if (_fd < 0) {
        return -1;
    }
    // The sender address length returned by recvfrom is discarded.
    socklen_t fromLen = sizeof(from);
    return recvfrom(_fd, buf, len, flags, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
}

ssize_t Socket::RecvFrom(void* buf, size_t len, int flags, Ipv4Address& from, uint16_t& port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    ssize_t got = RecvFrom(buf, len, flags, sin);
    // A zero-length datagram still counts and updates from and port.
    if (got >= 0) {
        from = Ipv4Address(sin.sin_addr.s_addr);
        port = ntohs(sin.sin_port);
    }
    return got;
}

ssize_t Socket::RecvFrom(std::string& data, int flags, Ipv4Address& from, uint16_t& port)
{
    // Cleared first so that an error or an empty datagram leaves data empty.
    data.clear();
    // 65535 bytes covers the largest IPv4 datagram; on datagram sockets recvfrom discards whatever
    // part of a message does not fit.
    char buf[65535];
    ssize_t got = RecvFrom(buf, sizeof(buf), flags, from, port);
    if (got > 0) {
        data.assign(buf, static_cast<size_t>(got));
    }
    return got;
}

ssize_t Socket::SendTo(const void* buf, size_t len, int flags, const struct sockaddr_in& to)
{
    if (_fd < 0) {
        return -1;
    }
    // A negative descriptor gives -1 without calling sendto.
    return sendto(_fd, buf, len, flags, reinterpret_cast<const struct sockaddr*>(&to), sizeof(to));
}

ssize_t Socket::SendTo(const void* buf, size_t len, int flags, const Ipv4Address& to, uint16_t port)
{
    struct sockaddr_in sin = MakeSockaddrIn(to, port);
    return SendTo(buf, len, flags, sin);
}

ssize_t Socket::SendTo(const std::string& data, int flags, const Ipv4Address& to, uint16_t port)
{
    // data() and size() pass every byte, embedded NULs included.
    return SendTo(data.data(), data.size(), flags, to, port);
}

bool Socket::JoinMulticastGroup(const Ipv4Address& group, const Ipv4Address& localAddr)
{
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof(mreq));
    mreq.imr_multiaddr.s_addr = group.Raw();
    mreq.imr_interface.s_addr = localAddr.Raw();
    return Setsockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
}

}  // namespace Tav
