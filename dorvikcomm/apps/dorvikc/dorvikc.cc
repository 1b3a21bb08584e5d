// dorvikc: the command-line client of the door-control daemon dorvikd.
//
// One command against one daemon host per run:
//   status, config  one request and one response over an authenticated,
//                   encrypted TCP connection; the response is printed as
//                   compact JSON;
//   getkey, addkey  one key-exchange datagram each way over UDP, in the
//                   clear, so that the user and the daemon can later
//                   authenticate each other.
//
// The system log is opened with LOG_PERROR, so every logged line (the
// authentication library's included) reaches standard error as well.
//
// Exit status: 0 when the command printed the daemon's valid answer, 1 in
// every other case, key exchanges included. A script can thus tell a fetched
// key or an acknowledged key from a failure by the status alone.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include <json/json.h>

#include "TavOptArgs.hh"
#include "TavPeerAuthenticator.hh"
#include "TavPiKelvoPublicRequestMessage.hh"
#include "TavPiKelvoPublicResponseMessage.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavPiKelvoResponseMessage.hh"
#include "TavPublicKeysFile.hh"
#include "TavSocket.hh"
#include "TavSvnTag.hh"
#include "TavSysLogger.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/apps/dorvikc/dorvikc.cc 9834 $");

using Tav::Pi::Kelvo::PublicRequestMessage;
using Tav::Pi::Kelvo::PublicResponseMessage;
using Tav::Pi::Kelvo::RequestMessage;
using Tav::Pi::Kelvo::ResponseMessage;

//----------------------------------------------------------------------------
//  The client's own usage text, shown for a command it does not know or a
//  missing host. Its three lines are the established text: addkey has none.
//----------------------------------------------------------------------------
static void PrintUsage(const std::string& programName)
{
    std::cerr << "Usage: " << programName << " status hostname\n"
              << "       " << programName << " config hostname\n"
              << "       " << programName << " getkey hostname\n";
}

//----------------------------------------------------------------------------
//  Resolves host with the IPv4 look-up, the way every dorvik tool does, and
//  ends the program when the name is unknown: without an address there is
//  nothing to do. Only the first address is ever used.
//----------------------------------------------------------------------------
static const struct hostent* LookUpHost(const std::string& host)
{
    const struct hostent* entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET ||
        entry->h_length != static_cast<int>(sizeof(struct in_addr)) ||
        entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        std::cerr << "Host '" << host << "' not found.\n";
        exit(1);
    }
    return entry;
}

static struct sockaddr_in ServerAddress(const struct hostent* entry, uint16_t port)
{
    struct sockaddr_in server;
    memset(&server, 0, sizeof server);
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__) || defined(__APPLE__)
    server.sin_len = sizeof server;
#endif
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    memcpy(&server.sin_addr, entry->h_addr_list[0], sizeof server.sin_addr);
    return server;
}

//----------------------------------------------------------------------------
//  Opens socket as an IPv4 stream socket and connects it to the daemon. A
//  refused connection is reported here; the socket then stays open until
//  main ends.
//----------------------------------------------------------------------------
static bool ConnectToServer(const std::string& host, uint16_t port, Tav::Socket& socket)
{
    const struct hostent* entry = LookUpHost(host);
    if (!socket.Open(PF_INET, SOCK_STREAM, 0))
        return false;
    struct sockaddr_in server = ServerAddress(entry, port);
    if (socket.Connect(server)) {
        // One small request, one small answer: do not let Nagle hold either.
        int on = 1;
        socket.Setsockopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }
    std::cerr << "Failed to connect to " << inet_ntoa(server.sin_addr) << ":" << port
              << std::endl;
    return false;
}

//----------------------------------------------------------------------------
//  Lets the authentication library authenticate the daemon on the connected
//  socket, with the user's default key and trust files. The library reports
//  its own failures through the system log.
//----------------------------------------------------------------------------
static bool AuthenticateServer(Tav::Socket& socket, std::string& secret)
{
    Tav::Auth::PeerAuthenticator authenticator("", "");
    std::string peer;
    return authenticator.Authenticate(socket, peer, secret);
}

//----------------------------------------------------------------------------
//  Writes request and reads the one response of the connection. The answer
//  comes back as compact JSON text, not validated: whatever the daemon said
//  is shown to the user. An empty text means the exchange failed.
//----------------------------------------------------------------------------
static std::string RequestResponse(Tav::Socket& socket, const std::string& secret,
                                   const RequestMessage& request)
{
    std::string result;
    if (!request.Write(socket, secret)) {
        SYSLOGGER_LOG(LOG_ERR, "Failed to write server request");
        return result;
    }
    ResponseMessage response;
    if (!response.Read(socket, secret)) {
        SYSLOGGER_LOG(LOG_ERR, "Failed to read server response");
        return result;
    }
    Json::FastWriter writer;
    result = writer.write(response.Json());
    return result;
}

//----------------------------------------------------------------------------
//  Prints text and an empty line; true only when standard output took it.
//----------------------------------------------------------------------------
static bool PrintAnswer(const std::string& text)
{
    std::cout << text << "\n" << std::flush;
    return static_cast<bool>(std::cout);
}

static bool GetStatus(Tav::Socket& socket, const std::string& secret)
{
    std::string text =
        RequestResponse(socket, secret, RequestMessage(RequestMessage::e_requestStatus, ""));
    if (text.empty())
        return false;
    return PrintAnswer(text);
}

static bool GetConfig(Tav::Socket& socket, const std::string& secret)
{
    std::string text =
        RequestResponse(socket, secret, RequestMessage(RequestMessage::e_requestGetConfig, ""));
    if (text.empty())
        return false;
    return PrintAnswer(text);
}

//----------------------------------------------------------------------------
//  One key exchange: request out in one datagram, at most one datagram back
//  within 2 seconds. The exchange is in the clear, so the answer counts only
//  when it comes from the address the request went to and is of the
//  expected kind. True when that answer was printed.
//----------------------------------------------------------------------------
static bool ExchangeKeys(const struct hostent* entry, uint16_t port,
                         const PublicRequestMessage& request,
                         PublicResponseMessage::ResponseEnum expected)
{
    Tav::Socket socket;
    if (!socket.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP))
        return false;
    struct sockaddr_in server = ServerAddress(entry, port);
    if (!request.SendTo(socket, reinterpret_cast<const struct sockaddr*>(&server),
                        sizeof server)) {
        std::cerr << "Failed to send UDP message to " << inet_ntoa(server.sin_addr) << "\n";
        socket.Close();
        return false;
    }

    fd_set readSet;
    FD_ZERO(&readSet);
    socket.FdSet(readSet);
    struct timeval timeout;
    timeout.tv_sec = 2;
    timeout.tv_usec = 0;
    if (select(FD_SETSIZE, &readSet, nullptr, nullptr, &timeout) < 1) {
        std::cerr << "No response from " << inet_ntoa(server.sin_addr) << "\n";
        socket.Close();
        return false;
    }

    PublicResponseMessage response;
    struct sockaddr_in sender;
    memset(&sender, 0, sizeof sender);
    socklen_t senderLen = sizeof sender;
    if (!response.RecvFrom(socket, reinterpret_cast<struct sockaddr*>(&sender), &senderLen)) {
        socket.Close();
        return false;
    }
    bool printed = false;
    if (sender.sin_addr.s_addr != server.sin_addr.s_addr || !response.IsValid(expected)) {
        std::cerr << "Invalid response from " << inet_ntoa(sender.sin_addr) << "\n";
    } else {
        Json::FastWriter writer;
        printed = PrintAnswer(writer.write(response.Json()));
    }
    socket.Close();
    return printed;
}

//----------------------------------------------------------------------------
//  "getkey": asks the daemon for its public key and prints the answer, for
//  the user to check and trust (tavauth trust). True when it was printed.
//----------------------------------------------------------------------------
static bool GetKey(const std::string& host, uint16_t port)
{
    const struct hostent* entry = LookUpHost(host);
    PublicRequestMessage request(PublicRequestMessage::e_requestGetServerPublicKey, Json::Value());
    return ExchangeKeys(entry, port, request, PublicResponseMessage::e_responseServerPublicKey);
}

//----------------------------------------------------------------------------
//  "addkey": sends the user's one public key, from the password database's
//  home directory (not $HOME: the key must be the real user's), and prints
//  the daemon's acknowledgement. True when it was printed.
//----------------------------------------------------------------------------
static bool AddKey(const std::string& host, uint16_t port)
{
    const struct hostent* entry = LookUpHost(host);

    const struct passwd* user = getpwuid(getuid());
    std::string path = std::string(user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "") +
                       "/.tavauth/id_rsa.pub";
    Tav::Auth::PublicKeysFile keysFile;
    if (!keysFile.Load(path)) {
        std::cerr << "Failed to load public key file ~/.tavauth/id_rsa.pub\n";
        return false;
    }
    if (keysFile.Keys().size() != 1)
        return false;
    Json::Value key;
    key["name"] = keysFile.Keys().begin()->first;
    key["key"] = keysFile.Keys().begin()->second.ToBase64String();

    PublicRequestMessage request(PublicRequestMessage::e_requestAddClientPublicKey, key);
    return ExchangeKeys(entry, port, request, PublicResponseMessage::e_responseAck);
}

int main(int argc, char** argv)
{
    Tav::OptArgs optArgs;
    optArgs.AddOptArg("p:", "port", false, "2121", "TCP port");
    optArgs.AddNormalArg("(status|config|getkey|addkey)", true);
    optArgs.AddNormalArg("host", true);
    int index = optArgs.Parse(argc, argv);
    if (argc < 2 || index >= argc) {
        optArgs.Usage(argv[0]);
        exit(1);
    }

    // std::stoul takes leading blanks, a sign and trailing junk as C's
    // strtoul does; text without digits, or beyond unsigned long, throws.
    const std::string portText = optArgs.Get<std::string>('p');
    unsigned long portValue = 0;
    try {
        portValue = std::stoul(portText, nullptr, 10);
    } catch (const std::invalid_argument&) {
        std::cerr << "Invalid port number " << portText << "\n";
        optArgs.Usage(argv[0]);
        exit(1);
    } catch (const std::out_of_range&) {
        std::cerr << "Invalid port number " << portText << "\n";
        optArgs.Usage(argv[0]);
        exit(1);
    }
    if (portValue >= 65536) {
        std::cerr << "Invalid port number " << portValue << "\n";
        optArgs.Usage(argv[0]);
        exit(1);
    }
    const uint16_t port = static_cast<uint16_t>(portValue);

    Tav::SysLogger::Open("dorvikc", LOG_PERROR, LOG_USER);
    Tav::SysLogger::MinimumPriority(std::string("info"));

    const std::string command = argv[index];
    const bool haveHost = index + 1 < argc;
    const std::string host = haveHost ? argv[index + 1] : "";

    if (command == "getkey") {
        if (!haveHost)
            exit(1);
        exit(GetKey(host, port) ? 0 : 1);
    }
    if (command == "addkey") {
        if (!haveHost)
            exit(1);
        exit(AddKey(host, port) ? 0 : 1);
    }
    if (command == "status" || command == "config") {
        if (!haveHost) {
            PrintUsage(argv[0]);
            exit(1);
        }
        Tav::Socket socket;
        std::string secret;
        if (!ConnectToServer(host, port, socket)) {
            if (command == "status")
                SYSLOGGER_LOG(LOG_ERR, "Connect failed\n");
            return 1;
        }
        if (!AuthenticateServer(socket, secret))
            return 1;
        if (command == "status")
            return GetStatus(socket, secret) ? 0 : 1;
        return GetConfig(socket, secret) ? 0 : 1;
    }
    PrintUsage(argv[0]);
    return 1;
}
