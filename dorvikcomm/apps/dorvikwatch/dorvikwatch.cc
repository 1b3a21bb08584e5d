// dorvikwatch: prints the door-status announcements that dorvikd multicasts.
//
// The announcements are sealed under a group key that only an authenticated
// client may have, so the watcher first fetches that key from the daemon over
// one authenticated TCP exchange, then joins the daemon's multicast group and
// prints every announcement it can open, as styled JSON, until it is killed.
//
// The system log is never opened here: the watcher's only voice is standard
// output (announcements) and standard error (reasons to stop).

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <string>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <json/json.h>

#include "TavIpv4Address.hh"
#include "TavIpv4Prefix.hh"
#include "TavOptArgs.hh"
#include "TavPeerAuthenticator.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavPiKelvoResponseMessage.hh"
#include "TavSocket.hh"
#include "TavSvnTag.hh"
#include "TavSymCryptoMessage.hh"
#include "TavSysLogger.hh"

// clang-format off
static const Tav::SvnTag svntag("@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/apps/dorvikwatch/dorvikwatch.cc 9846 $");
// clang-format on

using Tav::Pi::Kelvo::RequestMessage;
using Tav::Pi::Kelvo::ResponseMessage;

//----------------------------------------------------------------------------
//  Resolves host (name or dotted address, IPv4 only), opens a TCP socket and
//  connects it to the first address found. An unknown host ends the program
//  with status 1. Unlike dorvikc, a refused connection is not reported here:
//  main reports the missing key instead.
//----------------------------------------------------------------------------
static bool ConnectToServer(const std::string& host, uint16_t port, Tav::Socket& socket)
{
    struct hostent* hostEntry = gethostbyname(host.c_str());
    if (hostEntry == nullptr || hostEntry->h_addrtype != AF_INET ||
        hostEntry->h_addr_list == nullptr || hostEntry->h_addr_list[0] == nullptr) {
        std::cerr << "Host '" << host << "' not found.\n";
        exit(1);
    }
    if (!socket.Open(PF_INET, SOCK_STREAM, 0)) {
        return false;
    }
    struct sockaddr_in serverAddr;
    memset(&serverAddr, 0, sizeof(serverAddr));
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__APPLE__)
    serverAddr.sin_len = sizeof(serverAddr);
#endif
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_port = htons(port);
    memcpy(&serverAddr.sin_addr, hostEntry->h_addr_list[0], sizeof(serverAddr.sin_addr));
    if (!socket.Connect(serverAddr)) {
        return false;
    }
    int on = 1;
    socket.Setsockopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return true;
}

//----------------------------------------------------------------------------
//  Lets the authentication library authenticate the daemon on the connected
//  socket; on success secret keys the rest of the exchange.
//----------------------------------------------------------------------------
static bool AuthenticateServer(Tav::Socket& socket, std::string& secret)
{
    Tav::Auth::PeerAuthenticator authenticator("", "");
    std::string peer;
    return authenticator.Authenticate(socket, peer, secret);
}

//----------------------------------------------------------------------------
//  Writes request and reads the one response on the same connection. The
//  response is handed back as read, not validated: the caller picks out the
//  member it needs. A JSON null value means the exchange failed.
//----------------------------------------------------------------------------
static Json::Value RequestResponse(Tav::Socket& socket, const std::string& secret,
                                   const RequestMessage& request)
{
    Json::Value result;
    if (!request.Write(socket, secret)) {
        SYSLOGGER_LOG(LOG_ERR, "Failed to write server request");
        return result;
    }
    ResponseMessage response;
    if (!response.Read(socket, secret)) {
        SYSLOGGER_LOG(LOG_ERR, "Failed to read server response");
        return result;
    }
    result = response.Json();
    return result;
}

//----------------------------------------------------------------------------
//  The daemon's TCP port from the -p text: white space, then decimal digits
//  read as an unsigned long, of which the low 16 bits are the port. Text
//  with no digits, or a number beyond unsigned long, gives false: there is
//  no sensible port to fall back on.
//----------------------------------------------------------------------------
static bool ParsePort(const std::string& text, uint16_t& port)
{
    const char* start = text.c_str();
    while (isspace(static_cast<unsigned char>(*start))) {
        ++start;
    }
    if (!isdigit(static_cast<unsigned char>(*start))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long value = strtoul(start, &end, 10);
    if (errno != 0 || end == start) {
        return false;
    }
    port = static_cast<uint16_t>(value & 0xffff);
    return true;
}

//----------------------------------------------------------------------------
//  Finds "address:port" anywhere in text and accepts it only as a multicast
//  group (224.0.0.0/4) with a port below 65536. Leaves address and port
//  untouched when the text holds no acceptable group.
//----------------------------------------------------------------------------
static void ParseGroup(const std::string& text, Tav::Ipv4Address& address, uint16_t& port)
{
    static const std::regex groupRegex("([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)[:]([0-9]+)",
                                       std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(text, match, groupRegex)) {
        return;
    }
    Tav::Ipv4Address candidate(match[1].str());
    // Accumulate with a ceiling so that no run of digits can overflow.
    unsigned long candidatePort = 0;
    for (char c : match[2].str()) {
        candidatePort = candidatePort * 10 + static_cast<unsigned long>(c - '0');
        if (candidatePort > 65535) {
            return;
        }
    }
    static const Tav::Ipv4Prefix multicastPrefix("224.0.0.0/4");
    if (!multicastPrefix.Contains(candidate)) {
        return;
    }
    address = candidate;
    port = static_cast<uint16_t>(candidatePort);
}

//----------------------------------------------------------------------------
//  Decodes the Base64 key text of the daemon's answer into raw key bytes.
//----------------------------------------------------------------------------
static void DecodeBase64(const std::string& text, std::string& bytes)
{
    CryptoPP::StringSource source(text, true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
}

//----------------------------------------------------------------------------
int main(int argc, char* argv[])
{
    Tav::OptArgs optArgs;
    optArgs.AddOptArg("g:", "group", false, "224.0.0.42:2121", "multicast address:port");
    optArgs.AddOptArg("h:", "host", false, "", "dorvikd host");
    optArgs.AddOptArg("p:", "port", false, "2121", "dorvikd TCP port");
    optArgs.Parse(argc, argv);

    std::string host;
    const char* hostEnv = getenv("DORVIKDHOST");
    if (hostEnv != nullptr) {
        host = hostEnv;
    }
    std::string hostArg = optArgs.Get<std::string>('h');
    if (!hostArg.empty()) {
        host = hostArg;
    }
    if (host.empty()) {
        optArgs.Usage(argv[0]);
        std::cerr << "The DORVIKDHOST environment variable may be used in place of\n"
                  << "the [-h host] argument.\n";
        return 1;
    }

    std::string portArg = optArgs.Get<std::string>('p');
    uint16_t port = 0;
    if (!ParsePort(portArg, port)) {
        std::cerr << "Bad dorvikd TCP port " << portArg << std::endl;
        optArgs.Usage(argv[0]);
        return 1;
    }

    //  Key retrieval: one authenticated request on a connection of its own.
    std::string mcastKey;
    {
        Tav::Socket socket;
        if (ConnectToServer(host, port, socket)) {
            std::string secret;
            if (AuthenticateServer(socket, secret)) {
                RequestMessage request(RequestMessage::e_requestGetMcastKey, "");
                Json::Value response = RequestResponse(socket, secret, request);
                // Anything but an object with a string "mcastKey" carries
                // no key; asking other values for members would throw.
                if (!response.empty() && response.isObject() && response.isMember("mcastKey") &&
                    response["mcastKey"].isString()) {
                    DecodeBase64(response["mcastKey"].asString(), mcastKey);
                }
            }
            socket.Close();
        }
    }
    if (mcastKey.empty()) {
        std::cerr << "Failed to retrieve multicast encryption key\n";
        return 1;
    }

    std::string groupArg = optArgs.Get<std::string>('g');
    Tav::Socket mcastSocket;
    if (!mcastSocket.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        std::cerr << "Failed to open multicast socket for group " << groupArg << std::endl;
        return 1;
    }
    //  Several watchers on one host share the group's port.
    int on = 1;
    mcastSocket.Setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));

    Tav::Ipv4Address groupAddr(static_cast<ipv4addr_t>(INADDR_ANY));
    uint16_t groupPort = 0;
    ParseGroup(groupArg, groupAddr, groupPort);
    if (groupAddr.Raw() == INADDR_ANY) {
        std::cerr << "Bad multicast group " << groupArg << std::endl;
        optArgs.Usage(argv[0]);
        return 1;
    }
    if (!mcastSocket.Bind(groupAddr, groupPort)) {
        std::cerr << "Failed to bind to multicast group " << groupArg << std::endl;
        return 1;
    }
    if (!mcastSocket.JoinMulticastGroup(groupAddr,
                                        Tav::Ipv4Address(static_cast<ipv4addr_t>(INADDR_ANY)))) {
        std::cerr << "Failed to join multicast group " << groupArg << std::endl;
        return 1;
    }

    //  Announcements arrive until the watcher is killed. Anything that does
    //  not open under the key, or is not JSON, is dropped without a word.
    for (;;) {
        Tav::Auth::SymCrypto::Message message(mcastKey, "");
        Tav::Ipv4Address sender;
        uint16_t senderPort = 0;
        if (message.RecvFrom(mcastSocket, 0, sender, senderPort) < 1) {
            continue;
        }
        Json::Value announcement;
        Json::Reader reader;
        if (!reader.parse(message.Value(), announcement, true)) {
            continue;
        }
        // Flushed per announcement: output to a pipe or a file would
        // otherwise sit in the buffer and die with the process.
        std::cout << announcement << "\n" << std::flush;
    }
    return 0;
}
