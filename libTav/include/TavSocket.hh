// Tav::Socket: a Descriptor that wraps the BSD socket calls.
//
// Overloads take a Tav::Ipv4Address (network byte order) and a port in host
// byte order instead of a raw socket address. Forms that call other forms go
// through the virtual table, so a subclass overriding a raw sockaddr_in form
// changes the Ipv4Address forms too. Only a failed bind of an IPv4 address
// is logged (LOG_ERR). Listen, RecvFrom and SendTo refuse a closed socket
// without a system call.
//
// Not thread-safe: one thread uses an object at a time.
#ifndef TAV_SOCKET_HH
#define TAV_SOCKET_HH

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "TavDescriptor.hh"
#include "TavIpv4Address.hh"

namespace Tav {

class Socket : public Descriptor
{
public:
    Socket();
    Socket(const Socket& s);
    // Copies type and header flag; closes what it held without logging.
    Socket& operator=(const Socket& s);

    // Closes what is held, then socket(); Type() is the type on success,
    // 0 otherwise.
    virtual bool Open(int domain, int type, int protocol);
    virtual Socket Accept(struct sockaddr_in& peer);
    virtual Socket Accept(Ipv4Address& peer, uint16_t& port);
    virtual bool Accept(Socket& newSocket, struct sockaddr_in& peer);
    virtual bool Accept(Socket& newSocket, Ipv4Address& peer, uint16_t& port);
    virtual Socket Accept(struct sockaddr_un& peer);
    virtual bool Accept(Socket& newSocket, struct sockaddr_un& peer);
    virtual bool Listen(int backlog);
    virtual bool Bind(const struct sockaddr_in& sockAddr);
    virtual bool Bind(const Ipv4Address& addr, uint16_t port);
    virtual bool Bind(const struct sockaddr_un& sockAddr);
    virtual bool Connect(const struct sockaddr_in& sockAddr);
    virtual bool Connect(const Ipv4Address& addr, uint16_t port);
    virtual bool Connect(const struct sockaddr_un& sockAddr);
    virtual bool Getpeername(struct sockaddr* addr, socklen_t& addrLen);
    virtual bool Getpeername(Ipv4Address& addr, uint16_t& port);
    virtual bool Getsockname(struct sockaddr* addr, socklen_t& addrLen);
    virtual bool Getsockname(Ipv4Address& addr, uint16_t& port);
    // Tracks IP_HDRINCL at level IPPROTO_IP in HeaderIncluded().
    virtual bool Setsockopt(int level, int optname, const void* optval, socklen_t optlen);
    virtual bool Getsockopt(int level, int optname, void* optval, socklen_t& optlen);
    virtual ssize_t RecvFrom(void* buf, size_t len, int flags, struct sockaddr_in& from);
    virtual ssize_t RecvFrom(void* buf, size_t len, int flags, Ipv4Address& from,
                             uint16_t& port);
    // Receives one datagram (at most 65535 bytes) into data; data is empty
    // unless the result is > 0.
    virtual ssize_t RecvFrom(std::string& data, int flags, Ipv4Address& from, uint16_t& port);
    virtual ssize_t SendTo(const void* buf, size_t len, int flags, const struct sockaddr_in& to);
    virtual ssize_t SendTo(const void* buf, size_t len, int flags, const Ipv4Address& to,
                           uint16_t port);
    virtual ssize_t SendTo(const std::string& data, int flags, const Ipv4Address& to,
                           uint16_t port);
    // IP_ADD_MEMBERSHIP for group on the interface with address localAddr.
    virtual bool JoinMulticastGroup(const Ipv4Address& group, const Ipv4Address& localAddr);

    operator bool() const { return _fd >= 0; }
    int Type() const { return _type; }
    bool HeaderIncluded() const { return _headerIncluded; }

protected:
    int _type;
    bool _headerIncluded;
};

}  // namespace Tav

#endif
