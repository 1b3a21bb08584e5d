// Tav::Socket on real sockets: TCP and UDP on 127.0.0.1, a UNIX socket in a
// temporary directory, a socketpair, and multicast membership inside a
// private network namespace of its own.
#include "TavSocket.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TavSysLogger.hh"
#include "TavTestSupport.hh"

namespace {

using Tav::Ipv4Address;
using Tav::Socket;
using TavTest::IsOpen;
using TavTest::LogCapture;

// Built from a network-order value; Raw() hands that same value back for an in_addr in the
// multicast child.
const Ipv4Address k_loopback(htonl(INADDR_LOOPBACK));

// Receives never hang a failing test.
void ReceiveTimeout(Socket& s)
{
    // With five seconds set, a blocked RecvFrom returns -1 instead of hanging. The result of
    // setsockopt is not checked.
    struct timeval tv = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// A listening TCP socket on 127.0.0.1 and a port the system picked.
struct Listener
{
    Socket socket;
    uint16_t port = 0;
    // Binding port 0 lets the kernel pick a free port, which Getsockname then reads back into
    // port. The chain returns false at the first step that fails.
    bool Start()
    {
        Ipv4Address bound;
        return socket.Open(AF_INET, SOCK_STREAM, 0) && socket.Bind(k_loopback, 0) &&
               socket.Listen(4) && socket.Getsockname(bound, port) && bound == k_loopback;
    }
};

TEST(Socket, OpenRecordsTheType)
{
    Socket s;
    EXPECT_FALSE(s);
    EXPECT_EQ(s.Type(), 0);
    EXPECT_FALSE(s.HeaderIncluded());
    EXPECT_TRUE(s.Open(AF_INET, SOCK_DGRAM, 0));
    EXPECT_TRUE(s);
    EXPECT_EQ(s.Type(), SOCK_DGRAM);

    LogCapture log;
    ASSERT_TRUE(log.Ok());
    const int old = s;
    // The kernel may hand the freed number straight back, so old and now are compared only through
    // the log lines.
    EXPECT_TRUE(s.Open(AF_INET, SOCK_STREAM, 0));  // closes the old one first
    EXPECT_EQ(s.Type(), SOCK_STREAM);
    const int now = s;
    // The test expects Open to fail for this type. A failed Open leaves the Socket closed at -1
    // with Type 0, and IsOpen shows the previous descriptor was closed first.
    EXPECT_FALSE(s.Open(AF_INET, 4711, 0));
    EXPECT_FALSE(s);
    EXPECT_EQ(s.Type(), 0);
    EXPECT_EQ(static_cast<int>(s), -1);
    EXPECT_FALSE(IsOpen(now));
    std::string text = log.Text();
    char line[64];
    // Log lines are matched only up to "{", because after it each entry carries a source location.
    snprintf(line, sizeof(line), "[D] Closed descriptor %d {", old);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    snprintf(line, sizeof(line), "[D] Closed descriptor %d {", now);
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(Socket, TcpOnLoopback)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());

    Socket client;
    ASSERT_TRUE(client.Open(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(client.Connect(k_loopback, listener.port));
    int one = 1;
    EXPECT_TRUE(client.Setsockopt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)));
    int value = 0;
    socklen_t len = sizeof(value);
    EXPECT_TRUE(client.Getsockopt(IPPROTO_TCP, TCP_NODELAY, &value, len));
    EXPECT_NE(value, 0);
    EXPECT_FALSE(client.HeaderIncluded());

    Ipv4Address clientAddr;
    uint16_t clientPort = 0;
    ASSERT_TRUE(client.Getsockname(clientAddr, clientPort));

    // The accepted socket comes back without a copy (no duplication).
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Ipv4Address peer;
    uint16_t peerPort = 0;
    Socket server = listener.socket.Accept(peer, peerPort);
    std::string text = log.Text();
    // A copying Socket constructor writes a "duped" line, as the copy test shows, so its absence
    // means Accept moved the descriptor out.
    EXPECT_EQ(text.find("duped"), std::string::npos) << text;
    ASSERT_TRUE(server);
    // Accept records no type, so the returned Socket reports 0 even though it is a stream socket.
    EXPECT_EQ(server.Type(), 0);
    EXPECT_EQ(peer, k_loopback);
    // The port Accept reports matches the client's own Getsockname port, so both are in host
    // order.
    EXPECT_EQ(peerPort, clientPort);

    Ipv4Address seen;
    uint16_t seenPort = 0;
    ASSERT_TRUE(client.Getpeername(seen, seenPort));
    EXPECT_EQ(seen, k_loopback);
    EXPECT_EQ(seenPort, listener.port);

    // Socket converts implicitly to its descriptor, so plain read and write work on it.
    ASSERT_EQ(write(client, "ping", 4), 4);
    char buf[8];
    ASSERT_EQ(read(server, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST(Socket, AcceptFormsOnLoopback)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());
    Socket c1, c2, c3;
    // All three clients connect before any accept, so each Accept form below finds a pending
    // connection in the backlog of 4.
    for (Socket* c : {&c1, &c2, &c3}) {
        ASSERT_TRUE(c->Open(AF_INET, SOCK_STREAM, 0));
        ASSERT_TRUE(c->Connect(k_loopback, listener.port));
    }

    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    Socket first = listener.socket.Accept(sin);
    ASSERT_TRUE(first);
    EXPECT_EQ(sin.sin_family, AF_INET);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Accepting into an open socket closes what it held.
    Socket target;
    ASSERT_TRUE(target.Open(AF_INET, SOCK_DGRAM, 0));
    const int old = target;
    Ipv4Address peer;
    uint16_t peerPort = 0;
    ASSERT_TRUE(listener.socket.Accept(target, peer, peerPort));
    EXPECT_TRUE(target);
    EXPECT_EQ(peer, k_loopback);
    EXPECT_NE(peerPort, 0);
    // Either the kernel reused the freed number for the new connection or the old descriptor is
    // closed. In both cases, accepting into an open Socket does not keep the old descriptor.
    EXPECT_TRUE(old == static_cast<int>(target) || !IsOpen(old));

    Socket third;
    memset(&sin, 0, sizeof(sin));
    ASSERT_TRUE(listener.socket.Accept(third, sin));
    EXPECT_TRUE(third);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // A closed listener: the system call fails.
    Socket closed;
    EXPECT_FALSE(closed.Accept(sin));
    EXPECT_FALSE(closed.Accept(third, peer, peerPort));
    // A failed Accept into an open Socket leaves that Socket open.
    EXPECT_TRUE(third);
    EXPECT_FALSE(closed.Listen(1));
}

TEST(Socket, ConnectToAClosedPortFails)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.port;
    // Closing the listener frees the port, so a connect to it is refused, and errno still holds
    // that refusal afterwards.
    ASSERT_TRUE(listener.socket.Close());
    Socket client;
    ASSERT_TRUE(client.Open(AF_INET, SOCK_STREAM, 0));
    EXPECT_FALSE(client.Connect(k_loopback, port));
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(Socket, FailedBindIsLogged)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());
    Socket other;
    ASSERT_TRUE(other.Open(AF_INET, SOCK_STREAM, 0));
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    // errno is cleared first, so EADDRINUSE can only come from this bind, and it must survive the
    // logging.
    errno = 0;
    EXPECT_FALSE(other.Bind(k_loopback, listener.port));
    EXPECT_EQ(errno, EADDRINUSE);  // kept across the log call
    std::string text = log.Text();
    // "%p" prints the address of the caller's structure, which varies.
    const std::string head = "test: [E] bind(" + std::to_string(static_cast<int>(other)) + ",0x";
    // 16 is sizeof(struct sockaddr_in), the length Bind passes for an IPv4 address.
    const std::string tail = ",16) failed: Address already in use {TavSocket.cc:";
    size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    size_t hex = at + head.size();
    // The hex digits after "0x" are skipped without checking their value, but at least one must be
    // present.
    size_t end = text.find_first_not_of("0123456789abcdef", hex);
    EXPECT_GT(end, hex) << text;
    EXPECT_EQ(text.compare(end, tail.size(), tail), 0) << text;

    // A successful bind logs nothing.
    LogCapture quiet;
    ASSERT_TRUE(quiet.Ok());
    Socket fresh;
    ASSERT_TRUE(fresh.Open(AF_INET, SOCK_DGRAM, 0));
    EXPECT_TRUE(fresh.Bind(k_loopback, 0));
    EXPECT_EQ(quiet.Text(), "");
}

TEST(Socket, UdpOnLoopback)
{
    Socket receiver, sender;
    ASSERT_TRUE(receiver.Open(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(sender.Open(AF_INET, SOCK_DGRAM, 0));
    ReceiveTimeout(receiver);
    ASSERT_TRUE(receiver.Bind(k_loopback, 0));
    ASSERT_TRUE(sender.Bind(k_loopback, 0));
    Ipv4Address addr;
    uint16_t port = 0, senderPort = 0;
    ASSERT_TRUE(receiver.Getsockname(addr, port));
    ASSERT_TRUE(sender.Getsockname(addr, senderPort));

    // The explicit length 17 keeps the embedded NUL and the text after it, so the string overloads
    // must carry every byte.
    std::string payload("datagram\0with nul", 17);
    EXPECT_EQ(sender.SendTo(payload, 0, k_loopback, port), 17);
    // "stale" checks that RecvFrom replaces the string's contents rather than appending to them.
    std::string got = "stale";
    Ipv4Address from;
    uint16_t fromPort = 0;
    EXPECT_EQ(receiver.RecvFrom(got, 0, from, fromPort), 17);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(from, k_loopback);
    EXPECT_EQ(fromPort, senderPort);

    // An empty datagram: 0 and an empty string.
    EXPECT_EQ(sender.SendTo(std::string(), 0, k_loopback, port), 0);
    got = "stale";
    EXPECT_EQ(receiver.RecvFrom(got, 0, from, fromPort), 0);
    EXPECT_EQ(got, "");

    // Raw forms.
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The raw forms take a sockaddr_in with the port in network order, hence htons here and ntohs
    // below.
    to.sin_port = htons(port);
    EXPECT_EQ(sender.SendTo("abc", 3, 0, to), 3);
    char buf[16];
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    EXPECT_EQ(receiver.RecvFrom(buf, sizeof(buf), 0, sin), 3);
    EXPECT_EQ(ntohs(sin.sin_port), senderPort);
    EXPECT_EQ(sender.SendTo("de", 2, 0, k_loopback, port), 2);
    EXPECT_EQ(receiver.RecvFrom(buf, sizeof(buf), 0, from, fromPort), 2);
    EXPECT_EQ(std::string(buf, 2), "de");

    // Nothing waiting: -1, the string empty, the sender untouched.
    got = "stale";
    Ipv4Address untouched(std::string("10.9.8.7"));
    uint16_t untouchedPort = 4242;
    // MSG_DONTWAIT makes an empty queue fail at once with EAGAIN instead of waiting out the
    // five-second timeout.
    EXPECT_EQ(receiver.RecvFrom(got, MSG_DONTWAIT, untouched, untouchedPort), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(got, "");
    EXPECT_EQ(static_cast<std::string>(untouched), "10.9.8.7");
    EXPECT_EQ(untouchedPort, 4242);
}

TEST(Socket, ClosedSocketSendsAndReceivesNothing)
{
    Socket closed;
    char buf[4] = {1, 2, 3, 4};
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    Ipv4Address addr;
    uint16_t port = 0;
    std::string data = "keep";
    // A system call on descriptor -1 would set errno to EBADF.
    errno = 12345;
    EXPECT_EQ(closed.RecvFrom(buf, sizeof(buf), 0, sin), -1);
    EXPECT_EQ(closed.RecvFrom(buf, sizeof(buf), 0, addr, port), -1);
    EXPECT_EQ(closed.RecvFrom(data, 0, addr, port), -1);
    EXPECT_EQ(closed.SendTo(buf, sizeof(buf), 0, sin), -1);
    EXPECT_EQ(closed.SendTo(buf, sizeof(buf), 0, k_loopback, 9), -1);
    EXPECT_EQ(closed.SendTo(std::string("x"), 0, k_loopback, 9), -1);
    EXPECT_FALSE(closed.Listen(1));
    // An unchanged errno shows that none of these calls reached the system with descriptor -1.
    EXPECT_EQ(errno, 12345);
    // The string output is cleared even when the receive fails.
    EXPECT_EQ(data, "");
}

// A temporary directory for UNIX socket files, removed with them.
class SocketDir
{
  public:
    SocketDir()
    {
        char tmpl[] = "/tmp/tavsocket.XXXXXX";
        // mkdtemp replaces the trailing six X characters in place and creates the directory. On
        // failure _path stays empty and Ok returns false.
        if (mkdtemp(tmpl)) {
            _path = tmpl;
        }
    }
    ~SocketDir()
    {
        // Every name handed out is unlinked before rmdir, since rmdir only removes an empty
        // directory. Failures are ignored.
        for (const auto& name : _names) {
            unlink(name.c_str());
        }
        rmdir(_path.c_str());
    }
    bool Ok() const { return !_path.empty(); }
    std::string Name(const std::string& base)
    {
        // The path is recorded for removal whether or not a file is ever created there.
        _names.push_back(_path + "/" + base);
        return _names.back();
    }

  private:
    std::string _path;
    std::vector<std::string> _names;
};

TEST(Socket, UnixSocketInATemporaryDirectory)
{
    SocketDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.Name("sock");

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // Copying at most sizeof minus one bytes keeps the last byte of sun_path as the NUL that
    // memset wrote.
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);

    {
        Socket listener;
        ASSERT_TRUE(listener.Open(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(listener.Bind(addr));
        ASSERT_TRUE(listener.Listen(2));

        struct sockaddr_un bound;
        memset(&bound, 0, sizeof(bound));
        socklen_t len = sizeof(bound);
        // This generic overload takes a sockaddr pointer and an in/out length, so it also serves
        // families other than IPv4.
        ASSERT_TRUE(listener.Getsockname(reinterpret_cast<struct sockaddr*>(&bound), len));
        EXPECT_EQ(std::string(bound.sun_path), path);

        Socket c1, c2;
        ASSERT_TRUE(c1.Open(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(c1.Connect(addr));
        ASSERT_TRUE(c2.Open(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(c2.Connect(addr));

        struct sockaddr_un peer;
        Socket s1 = listener.Accept(peer);
        ASSERT_TRUE(s1);
        EXPECT_EQ(peer.sun_family, AF_UNIX);
        Socket s2;
        // Both UNIX-domain Accept forms are used, one returning a new Socket and one filling a
        // given Socket.
        ASSERT_TRUE(listener.Accept(s2, peer));
        ASSERT_TRUE(s2);

        ASSERT_EQ(write(c1, "one", 3), 3);
        ASSERT_EQ(write(c2, "two", 3), 3);
        char buf[4];
        ASSERT_EQ(read(s1, buf, sizeof(buf)), 3);
        EXPECT_EQ(std::string(buf, 3), "one");
        ASSERT_EQ(read(s2, buf, sizeof(buf)), 3);
        EXPECT_EQ(std::string(buf, 3), "two");

        // Not an IPv4 peer: false, and the arguments stay as they were.
        Ipv4Address untouched(std::string("10.9.8.7"));
        uint16_t port = 4242;
        EXPECT_FALSE(c1.Getpeername(untouched, port));
        EXPECT_FALSE(c1.Getsockname(untouched, port));
        EXPECT_EQ(static_cast<std::string>(untouched), "10.9.8.7");
        EXPECT_EQ(port, 4242);
    }
}

// A path that fills sun_path completely, without a terminating NUL: the
// bound name must still be the whole path and nothing past it.
TEST(Socket, BindsAUnixPathThatFillsTheStructure)
{
    SocketDir dir;
    ASSERT_TRUE(dir.Ok());
    struct sockaddr_un addr;
    const size_t room = sizeof(addr.sun_path);
    // Name("") yields the directory plus a slash. With the 108-byte sun_path of Linux and a
    // 22-character prefix, the file name is 86 'u' characters, so the path has no room for a NUL.
    std::string prefix = dir.Name("");
    std::string path = dir.Name(std::string(room - prefix.size(), 'u'));
    ASSERT_EQ(path.size(), room);

    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.data(), room);
    Socket listener;
    ASSERT_TRUE(listener.Open(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(listener.Bind(addr));
    struct sockaddr_un bound;
    memset(&bound, 0, sizeof(bound));
    socklen_t len = sizeof(bound);
    ASSERT_TRUE(listener.Getsockname(reinterpret_cast<struct sockaddr*>(&bound), len));
    // strnlen is bounded by room because the kernel's copy of the name may lack a terminating NUL.
    EXPECT_EQ(std::string(bound.sun_path, strnlen(bound.sun_path, room)), path);
}

TEST(Socket, SocketpairPeerIsNotIpv4)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Socket a, b;
    // Attach takes the socketpair descriptors, so the Sockets close them when destroyed.
    ASSERT_TRUE(a.Attach(fds[0]));
    ASSERT_TRUE(b.Attach(fds[1]));
    Ipv4Address untouched(std::string("10.9.8.7"));
    uint16_t port = 4242;
    EXPECT_FALSE(a.Getpeername(untouched, port));
    EXPECT_EQ(static_cast<std::string>(untouched), "10.9.8.7");
    EXPECT_EQ(port, 4242);
    ASSERT_EQ(write(a, "x", 1), 1);
    // Once a byte is waiting on the other end, ReadWouldBlock reports false.
    EXPECT_FALSE(b.ReadWouldBlock());
}

TEST(Socket, CopyDuplicatesAndAssignmentIsQuiet)
{
    Socket original;
    ASSERT_TRUE(original.Open(AF_INET, SOCK_DGRAM, 0));
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    // Copy construction duplicates the descriptor, keeps the type, and logs the duplication at
    // debug level.
    Socket copy(original);
    EXPECT_TRUE(copy);
    EXPECT_NE(static_cast<int>(copy), static_cast<int>(original));
    EXPECT_EQ(copy.Type(), SOCK_DGRAM);
    std::string text = log.Text();
    char line[64];
    snprintf(line, sizeof(line), "[D] descriptor %d duped from %d {", static_cast<int>(copy),
             static_cast<int>(original));
    EXPECT_NE(text.find(line), std::string::npos) << text;

    LogCapture quiet;
    ASSERT_TRUE(quiet.Ok());
    Socket target;
    ASSERT_TRUE(target.Open(AF_INET, SOCK_STREAM, 0));
    const int old = target;
    // Assignment also duplicates the descriptor but logs nothing. The target's old descriptor is
    // either closed or reused as the new number.
    target = original;
    EXPECT_FALSE(IsOpen(old) && old != static_cast<int>(target));
    EXPECT_TRUE(target);
    EXPECT_NE(static_cast<int>(target), static_cast<int>(original));
    EXPECT_EQ(target.Type(), SOCK_DGRAM);
    Socket& same = target;
    const int kept = target;
    // Self-assignment keeps the same descriptor instead of closing and duplicating it.
    target = same;
    EXPECT_EQ(static_cast<int>(target), kept);
    Socket closed;
    // Assigning a closed Socket closes the target's descriptor and resets its type to 0.
    target = closed;
    EXPECT_FALSE(target);
    EXPECT_EQ(target.Type(), 0);
    EXPECT_FALSE(IsOpen(kept));
    EXPECT_EQ(quiet.Text(), "");
}

TEST(Socket, TracksHeaderIncluded)
{
    Socket raw;
    // Raw sockets need privileges, so the test is skipped where Open is refused.
    if (!raw.Open(AF_INET, SOCK_RAW, IPPROTO_UDP)) {
        GTEST_SKIP() << "no raw sockets here: " << strerror(errno);
    }
    int one = 1, zero = 0;
    // HeaderIncluded follows the IP_HDRINCL value of the last successful Setsockopt; other options
    // leave it unchanged.
    EXPECT_TRUE(raw.Setsockopt(IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)));
    EXPECT_TRUE(raw.HeaderIncluded());
    EXPECT_TRUE(raw.Setsockopt(SOL_SOCKET, SO_REUSEADDR, &zero, sizeof(zero)));
    EXPECT_TRUE(raw.HeaderIncluded());  // another option
    EXPECT_TRUE(raw.Setsockopt(IPPROTO_IP, IP_HDRINCL, &zero, sizeof(zero)));
    EXPECT_FALSE(raw.HeaderIncluded());

    // A failing call changes nothing.
    Socket udp;
    ASSERT_TRUE(udp.Open(AF_INET, SOCK_DGRAM, 0));
    // The test expects the system to refuse IP_HDRINCL on a UDP socket, and the flag stays false.
    EXPECT_FALSE(udp.Setsockopt(IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)));
    EXPECT_FALSE(udp.HeaderIncluded());
    ASSERT_TRUE(raw.Setsockopt(IPPROTO_IP, IP_HDRINCL, &one, sizeof(one)));
    const int fd = raw;
    // After Detach the Socket no longer holds the descriptor, so the test closes it itself. The
    // next Setsockopt then fails and the flag keeps its last value.
    ASSERT_TRUE(raw.Detach());
    close(fd);
    EXPECT_FALSE(raw.Setsockopt(IPPROTO_IP, IP_HDRINCL, &zero, sizeof(zero)));
    EXPECT_TRUE(raw.HeaderIncluded());

    // The flag travels with a copy.
    ASSERT_TRUE(raw.Open(AF_INET, SOCK_RAW, IPPROTO_UDP));
    EXPECT_TRUE(raw.HeaderIncluded());  // Open leaves it alone
    Socket copy(raw);
    EXPECT_TRUE(copy.HeaderIncluded());
}

// Child side of the multicast test, inside a fresh network namespace:
// 0 on success, 77 when namespaces are not available, else the failing step.
int JoinInPrivateNamespace()
{
    // A new network namespace needs privileges. Running in it isolates the multicast traffic, and
    // its loopback starts down.
    if (unshare(CLONE_NEWNET) != 0) {
        return 77;
    }
    // Loopback is brought up with the multicast flag, and the multicast range is routed onto it,
    // so group traffic stays on lo. Any failure, including a missing ip tool, gives step 2.
    if (system("ip link set lo up multicast on >/dev/null 2>&1") != 0 ||
        system("ip route add 224.0.0.0/4 dev lo >/dev/null 2>&1") != 0) {
        return 2;
    }
    const Ipv4Address group(std::string("224.0.0.42"));
    Socket receiver;
    int one = 1;
    // SO_REUSEADDR is set before the bind. Binding to the group address means the socket only
    // receives datagrams sent to that group.
    if (!receiver.Open(AF_INET, SOCK_DGRAM, 0) ||
        !receiver.Setsockopt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) ||
        !receiver.Bind(group, 2121)) {
        return 3;
    }
    ReceiveTimeout(receiver);
    // The second argument names the interface by its address, here loopback.
    if (!receiver.JoinMulticastGroup(group, k_loopback)) {
        return 4;
    }
    // Not a multicast address: the system refuses the membership.
    if (receiver.JoinMulticastGroup(Ipv4Address(std::string("10.0.0.1")), k_loopback)) {
        return 5;
    }

    Socket sender;
    if (!sender.Open(AF_INET, SOCK_DGRAM, 0)) {
        return 6;
    }
    struct in_addr lo;
    lo.s_addr = k_loopback.Raw();
    // IP_MULTICAST_IF sends the group datagram out through lo. The result is not checked, and a
    // failure shows up at the receive step.
    sender.Setsockopt(IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
    // One datagram, inside this namespace only.
    if (sender.SendTo(std::string("announce"), 0, group, 2121) != 8) {
        return 7;
    }
    std::string got;
    Ipv4Address from;
    uint16_t port = 0;
    // The datagram leaves through lo, so its source is expected to be the loopback address.
    if (receiver.RecvFrom(got, 0, from, port) != 8 || got != "announce" || from != k_loopback) {
        return 8;
    }
    return 0;
}

TEST(Socket, JoinsAMulticastGroupInAPrivateNamespace)
{
    // Flushing all stdio streams before fork keeps buffered output from being written twice.
    fflush(nullptr);
    // unshare changes the namespace of the whole calling process, so it runs in a child, and the
    // test runner stays in its original namespace.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(JoinInPrivateNamespace());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot create a private network namespace";
    }
    // Any other status is the number of the step in JoinInPrivateNamespace that failed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failing step " << WEXITSTATUS(status);
}

}  // namespace
