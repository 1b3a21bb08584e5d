// End-to-end tests of dorvikd-sim through the library classes a client is
// made of. Every test runs inside tests/fixture/with-dorvikd, which starts
// the daemon in private namespaces and says where it is in DORVIK_*.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "TavAuth.hh"
#include "TavPiKelvoPublicRequestMessage.hh"
#include "TavPiKelvoPublicResponseMessage.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavPiKelvoResponseMessage.hh"
#include "TavSocket.hh"
#include "TavSysLogger.hh"

#include "TavE2ESupport.hh"

using Tav::Auth::PeerAuthenticator;
using Tav::Auth::PublicKeysFile;
using Tav::Auth::PKCrypto::PublicKey;
using Tav::Pi::Kelvo::PublicRequestMessage;
using Tav::Pi::Kelvo::PublicResponseMessage;
using Tav::Pi::Kelvo::RequestMessage;
using Tav::Pi::Kelvo::ResponseMessage;
using TavTest::Env;
using TavTest::ParseJson;

namespace {

// std::stoi throws on a value without leading digits, so an unset DORVIK_PORT (read as "" after
// Env's recorded failure) ends the test by exception. The cast keeps the low 16 bits, so 65537
// would become port 1.
uint16_t Port()
{
    return static_cast<uint16_t>(std::stoi(Env("DORVIK_PORT")));
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than a
// failure, so comparisons against it fail only through their own expectations.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// TrustDaemon writes known_daemons into this directory, and the tests that pass explicit paths to
// Session::Open point at that file.
std::string HomeTavauth()
{
    return Env("HOME") + "/.tavauth";
}

// With pumpAll set to true, the StringSource runs the whole text through the decoder during
// construction, so out is complete when it is returned. The source owns the decoder and sink
// allocated with new.
std::string Base64Decode(const std::string& text)
{
    std::string out;
    CryptoPP::StringSource source(text, true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

// Receive and send timeouts make a blocked read or write on a silent peer return an error after
// the given seconds instead of hanging the test. The setsockopt results are not checked.
void SetTimeouts(int fd, int seconds)
{
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns false when either open or connect fails. The SIGTERM test reads errno right after a
// false return to tell a refusal apart from other failures.
bool Connect(Tav::Socket& sock)
{
    if (!sock.Open(AF_INET, SOCK_STREAM, 0)) {
        return false;
    }
    // Passing the Tav::Socket where an int is expected relies on its conversion to the descriptor.
    // The same conversion is used below with poll, write and read.
    SetTimeouts(sock, 30);
    return sock.Connect(Tav::Ipv4Address(Env("DORVIK_HOST")), Port());
}

// One authenticated connection with its secret, forgotten at the end.
struct Session
{
    Tav::Socket sock;
    // Filled by Authenticate with the peer's identity on success.
    std::string peer;
    // Stays empty until a handshake succeeds, which the destructor and RefusesAnUnauthorizedClient
    // both depend on.
    std::string secret;

    // Empty paths: the client's own key and trust file under the home.
    bool Open(const std::string& keyPath = "", const std::string& trustPath = "")
    {
        // A failed connect returns before any handshake, leaving secret empty.
        if (!Connect(sock)) {
            return false;
        }
        PeerAuthenticator authenticator(keyPath, trustPath);
        return authenticator.Authenticate(sock, peer, secret);
    }
    // Runs only ForgetSession, and only for a session that got a secret. The socket member is
    // destroyed after this body.
    ~Session()
    {
        if (!secret.empty()) {
            Tav::Auth::ForgetSession(secret);
        }
    }
};

// Sends one request on a new authenticated connection and reads the answer.
bool Exchange(const RequestMessage& request, ResponseMessage& response)
{
    // Each call opens a fresh connection, so every Exchange or Status costs one connection against
    // the daemon's per-sender limit.
    Session session;
    if (!session.Open()) {
        ADD_FAILURE() << "handshake failed";
        return false;
    }
    // EXPECT rather than ASSERT because the function returns a value. A failed write is recorded
    // and the read is still attempted.
    EXPECT_TRUE(request.Write(session.sock, session.secret));
    return response.Read(session.sock, session.secret);
}

// Hands back whatever the response holds even when the exchange failed, so callers see missing
// members rather than a stopped test.
Json::Value Status()
{
    ResponseMessage response;
    EXPECT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestStatus, ""), response));
    EXPECT_TRUE(response.IsValid());
    return response.Json();
}

// A UDP socket for the key exchange with the daemon.
class KeyExchange
{
public:
    // Targets DORVIK_HOST on the same port number as the TCP service, so key exchange and
    // authenticated requests share DORVIK_PORT.
    KeyExchange()
    {
        EXPECT_TRUE(_sock.Open(AF_INET, SOCK_DGRAM, 0));
        memset(&_daemon, 0, sizeof _daemon);
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__APPLE__)
        // On BSD-derived systems sockaddr_in carries its own length. Elsewhere the field does not
        // exist.
        _daemon.sin_len = sizeof _daemon;
#endif
        _daemon.sin_family = AF_INET;
        _daemon.sin_port = htons(Port());
        // The memset above leaves sin_zero and any unset bytes at zero.
        inet_pton(AF_INET, Env("DORVIK_HOST").c_str(), &_daemon.sin_addr);
    }
    // Sends the bytes as they are, bypassing PublicRequestMessage, so malformed datagrams can be
    // produced. True only when the whole text went out in one datagram. Empty text sends a
    // zero-length datagram and compares 0 with 0.
    bool SendText(const std::string& text)
    {
        return _sock.SendTo(text.data(), text.size(), 0, _daemon) ==
               static_cast<ssize_t>(text.size());
    }
    bool Send(const PublicRequestMessage& request)
    {
        return request.SendTo(_sock, reinterpret_cast<const sockaddr*>(&_daemon),
                              sizeof _daemon);
    }
    // The next answer, waiting at most seconds.
    bool Receive(PublicResponseMessage& response, int seconds = 20)
    {
        struct pollfd pfd = {_sock, POLLIN, 0};
        if (poll(&pfd, 1, seconds * 1000) != 1) {
            return false;
        }
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        // The sender's address is read into from and then dropped. Any datagram on this socket is
        // taken as the answer.
        return response.RecvFrom(_sock, reinterpret_cast<sockaddr*>(&from), &len);
    }
    static PublicRequestMessage GetServerKey()
    {
        return PublicRequestMessage(PublicRequestMessage::e_requestGetServerPublicKey,
                                    Json::Value());
    }
    // The BadDatagrams test shows the wire form these become:
    // {"key":{"key":...,"name":...},"type":"addClientKey"}.
    static PublicRequestMessage AddClientKey(const std::string& name, const std::string& key)
    {
        Json::Value object(Json::objectValue);
        object["name"] = name;
        object["key"] = key;
        return PublicRequestMessage(PublicRequestMessage::e_requestAddClientPublicKey, object);
    }

private:
    Tav::Socket _sock;
    struct sockaddr_in _daemon;
};

// A key pair of our own under DORVIK_TMP; its Base64 field.
std::string NewClientKey(const std::string& name, std::string& keyPath)
{
    // The key files go to DORVIK_TMP/name, and name is also the key's own name. keyPath is
    // returned for Session::Open.
    keyPath = Env("DORVIK_TMP") + "/" + name;
    EXPECT_TRUE(Tav::Auth::PKCrypto::GenerateKeyFiles(keyPath, name));
    PublicKey key;
    // Reloading the public half gives the Base64 text that AddClientKey sends.
    EXPECT_TRUE(Tav::Auth::PKCrypto::LoadPublicKey(keyPath, key));
    return key.ToBase64String();
}

// Trusts the daemon's key in the temporary home, as "getkey" and
// "tavauth trust" would.
void TrustDaemon(const std::string& stateDir)
{
    // The mkdir result is ignored, so a directory made by an earlier call in the same home is
    // accepted.
    mkdir(HomeTavauth().c_str(), 0700);
    std::string path = HomeTavauth() + "/known_daemons";
    // The temporary stream truncates the file and copies the daemon's public key file verbatim, so
    // this daemon is the only one trusted.
    std::ofstream(path) << Contents(stateDir + "/daemon_key.pub");
    chmod(path.c_str(), 0600);
}

// Returns the file's keys by name. A failed load is recorded, and whatever Keys() then holds is
// returned.
std::map<std::string, PublicKey> KeysIn(const std::string& path)
{
    PublicKeysFile file;
    EXPECT_TRUE(file.Load(path)) << path;
    return file.Keys();
}

class DorvikdSim : public ::testing::Test
{
protected:
    // LOG_PERROR makes library log lines also appear on standard error in the test output. The
    // logger is opened and closed around each test.
    void SetUp() override { Tav::SysLogger::Open("e2e", LOG_PERROR, LOG_USER); }
    void TearDown() override { Tav::SysLogger::Close(); }
};

}  // namespace

TEST_F(DorvikdSim, AnswersStatusConfigurationAndMulticastKey)
{
    Json::Value status = Status();
    EXPECT_TRUE(status["time"].isString());
    EXPECT_EQ(2u, status["location"].size());
    // ASSERT because the loop below indexes both doors by name.
    ASSERT_EQ(2u, status["garageDoorStatus"].size());
    for (const char* name : {"left", "right"}) {
        const Json::Value& door = status["garageDoorStatus"][name];
        EXPECT_EQ(name, door["name"].asString());
        EXPECT_EQ("closed", door["state"].asString());
        EXPECT_EQ(100, door["percentClosed"].asInt());
    }
    // The right door's switch is wired the other way round.
    EXPECT_EQ("closed", status["garageDoorStatus"]["left"]["closedSwitchState"].asString());
    EXPECT_EQ("open", status["garageDoorStatus"]["right"]["closedSwitchState"].asString());

    ResponseMessage config;
    ASSERT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestGetConfig, ""), config));
    EXPECT_TRUE(config.IsValid());
    // Compared as parsed JSON values, so whitespace and member order in the config file do not
    // matter.
    EXPECT_EQ(ParseJson(Contents(Env("DORVIK_CONFIG"))), config.Json());

    ResponseMessage key;
    ASSERT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestGetMcastKey, ""), key));
    EXPECT_TRUE(key.IsValid());
    ASSERT_EQ(1u, key.Json().size());
    const std::string text = key.Json()["mcastKey"].asString();
    // The key must be encoded as a single line of Base64.
    EXPECT_EQ(std::string::npos, text.find('\n'));
    // The decoded text must equal the raw bytes of group_key in the state directory.
    EXPECT_EQ(Contents(Env("DORVIK_STATE") + "/group_key"), Base64Decode(text));
}

TEST_F(DorvikdSim, ActivationMovesTheDoorAndAnswersItsStatus)
{
    ResponseMessage answer;
    ASSERT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestActivate, "left"), answer));
    EXPECT_TRUE(answer.IsValid());
    // The activation answer describes the one door with six members, three of them checked below.
    EXPECT_EQ(6u, answer.Json().size());
    EXPECT_EQ("left", answer.Json()["name"].asString());
    EXPECT_EQ("opening", answer.Json()["state"].asString());
    EXPECT_EQ("pressed", answer.Json()["buttonState"].asString());
    Json::Value status = Status();
    // NE rather than "opening" because by the time of this status the door may have moved past
    // that state.
    EXPECT_NE("closed", status["garageDoorStatus"]["left"]["state"].asString());
    EXPECT_EQ("closed", status["garageDoorStatus"]["right"]["state"].asString());
}

TEST_F(DorvikdSim, RefusesAnUnauthorizedClient)
{
    std::string keyPath;
    // This key was never given to the daemon, so the handshake must fail even with the daemon
    // trusted.
    NewClientKey("stranger", keyPath);
    Session stranger;
    EXPECT_FALSE(stranger.Open(keyPath, HomeTavauth() + "/known_daemons"));
    // An empty secret also means the destructor forgets nothing.
    EXPECT_TRUE(stranger.secret.empty());
    // The authorized client is still served.
    EXPECT_TRUE(Status().isObject());
}

TEST_F(DorvikdSim, SilentClientsDoNotStallOthers)
{
    Tav::Socket mute;  // connects and never says a word
    ASSERT_TRUE(Connect(mute));
    Session quiet;  // authenticates and never asks
    ASSERT_TRUE(quiet.Open());

    EXPECT_TRUE(Status().isObject());

    // Both are still waiting for the daemon's deadline: the answer above did
    // not wait for them.
    struct pollfd pfd[2] = {{mute, POLLIN, 0}, {quiet.sock, POLLIN, 0}};
    // A zero timeout polls once. Because a closed connection reads as ready (end of file), 0 shows
    // the daemon has neither answered nor dropped either socket.
    EXPECT_EQ(0, poll(pfd, 2, 0));
}

// Run with a limit of two connections per sender and minute.
TEST_F(DorvikdSim, ConnectionsOverTheLimitAreClosed)
{
    // These two calls use the two allowed connections, so the third Session below must be cut off
    // during its handshake.
    EXPECT_TRUE(Status().isObject());
    EXPECT_TRUE(Status().isObject());
    Session third;
    EXPECT_FALSE(third.Open());
    // Key exchange is counted apart.
    KeyExchange udp;
    // The UDP request after the refusal must still be answered.
    ASSERT_TRUE(udp.Send(KeyExchange::GetServerKey()));
    PublicResponseMessage serverKey;
    EXPECT_TRUE(udp.Receive(serverKey));
}

TEST_F(DorvikdSim, InvalidRequestsGetNoAnswer)
{
    const std::vector<std::string> requests = {
        "not JSON at all",
        "null\n",
        "[]\n",
        "\"status\"\n",
        "{}\n",
        "{\"type\":1}\n",
        "{\"type\":\"Status\"}\n",
        "{\"type\":\"status\",\"door\":\"left\"}\n",
        "{\"type\":\"getConfig\",\"x\":null}\n",
        "{\"type\":\"getMcastKey\",\"type2\":\"getMcastKey\"}\n",
        "{\"door\":\"left\",\"type\":\"openDoor\"}\n",
        "{\"door\":\"left\",\"type\":\"closeDoor\"}\n",
        "{\"action\":true,\"door\":\"\",\"type\":\"activation\"}\n",
        "{\"action\":1,\"door\":\"left\",\"type\":\"activation\"}\n",
        "{\"action\":\"true\",\"door\":\"left\",\"type\":\"activation\"}\n",
        "{\"door\":\"left\",\"type\":\"activation\"}\n",
        "{\"action\":true,\"door\":\"garage\",\"type\":\"activation\"}\n",
    };
    for (const std::string& text : requests) {
        SCOPED_TRACE(text);
        Session session;
        ASSERT_TRUE(session.Open());
        // Seals the raw text under the session secret directly, because RequestMessage would only
        // write well-formed requests.
        Tav::Auth::SymCrypto::Message message(session.secret, text);
        ASSERT_EQ(static_cast<ssize_t>(message.StreamedLength()), message.Write(session.sock));
        ResponseMessage response;
        // No response arrives, whether the daemon closes or the 30-second receive timeout expires.
        // The message must also stay empty.
        EXPECT_FALSE(response.Read(session.sock, session.secret));
        EXPECT_TRUE(response.Json().empty());
    }
    // Bytes that are no handshake at all.
    Tav::Socket garbage;
    ASSERT_TRUE(Connect(garbage));
    const std::string junk = "GET / HTTP/1.0\r\n\r\n";
    // Plain bytes that are not a handshake, written through the descriptor.
    ASSERT_EQ(static_cast<ssize_t>(junk.size()), write(garbage, junk.data(), junk.size()));
    char buf[256];
    // GE(0, n) accepts only n <= 0: a close (0) or an error or timeout (-1). Any byte sent back
    // fails the test.
    EXPECT_GE(0, read(garbage, buf, sizeof buf));

    Json::Value status = Status();
    // Still two doors, so the "garage" activation above added no door.
    EXPECT_EQ(2u, status["garageDoorStatus"].size());
    // The unknown door was not made up, and no known one moved.
    EXPECT_EQ("closed", status["garageDoorStatus"]["left"]["state"].asString());
}

TEST_F(DorvikdSim, KeyExchangeGivesTheServerKeyAndTakesClientKeys)
{
    const std::string state = Env("DORVIK_STATE");
    KeyExchange udp;
    ASSERT_TRUE(udp.Send(KeyExchange::GetServerKey()));
    PublicResponseMessage serverKey;
    ASSERT_TRUE(udp.Receive(serverKey));
    // The datagram answer must be of the server-key type.
    EXPECT_TRUE(serverKey.IsValid(PublicResponseMessage::e_responseServerPublicKey));
    auto daemonKeys = KeysIn(state + "/daemon_key.pub");
    ASSERT_EQ(1u, daemonKeys.size());
    // daemon_key.pub must hold exactly one key, and its name and Base64 must match the "key"
    // object of the answer.
    EXPECT_EQ(daemonKeys.begin()->first, serverKey.Json()["key"]["name"].asString());
    EXPECT_EQ(daemonKeys.begin()->second.ToBase64String(),
              serverKey.Json()["key"]["key"].asString());

    std::string keyPath;
    const std::string key = NewClientKey("carol", keyPath);
    ASSERT_TRUE(udp.Send(KeyExchange::AddClientKey("carol", key)));
    PublicResponseMessage ack;
    ASSERT_TRUE(udp.Receive(ack));
    EXPECT_TRUE(ack.IsValid(PublicResponseMessage::e_responseAck));
    // Without pairing, an added key waits in pending_clients and is absent from
    // authorized_clients.
    EXPECT_EQ(1u, KeysIn(state + "/pending_clients").count("carol"));
    EXPECT_EQ(0u, KeysIn(state + "/authorized_clients").count("carol"));

    // Pending is not authorized ...
    TrustDaemon(state);
    {
        // Scoped so this refused connection is closed before the approval below.
        Session carol;
        EXPECT_FALSE(carol.Open(keyPath, HomeTavauth() + "/known_daemons"));
    }
    // ... until the operator approves it, while the daemon runs.
    const std::string approve = "'" + Env("DORVIK_BIN") + "/dorvikd-sim' -s '" + state +
                                "' approve carol >'" + Env("DORVIK_TMP") + "/approve.out'";
    ASSERT_EQ(0, std::system(approve.c_str()));
    PublicKey carolKey;
    ASSERT_TRUE(PublicKey::FromBase64String(key, carolKey));
    // The tool prints one line: "approved", the name and the key's fingerprint.
    EXPECT_EQ("approved carol " + carolKey.Fingerprint() + "\n",
              Contents(Env("DORVIK_TMP") + "/approve.out"));
    EXPECT_EQ(0u, KeysIn(state + "/pending_clients").count("carol"));
    Session carol;
    // The running daemon accepts the newly approved key without a restart.
    ASSERT_TRUE(carol.Open(keyPath, HomeTavauth() + "/known_daemons"));
    ASSERT_TRUE(RequestMessage(RequestMessage::e_requestStatus, "").Write(carol.sock, carol.secret));
    ResponseMessage status;
    ASSERT_TRUE(status.Read(carol.sock, carol.secret));
    EXPECT_TRUE(status.IsValid());
}

TEST_F(DorvikdSim, BadDatagramsGetNoAnswer)
{
    std::string keyPath;
    const std::string key = NewClientKey("dave", keyPath);
    // The "serverKey" and "ack" entries are answer types sent as requests. The addClientKey
    // entries each break one thing: an extra member, a non-string name, a short key, a space in
    // the name, or a trailing '!' on the key.
    const std::vector<std::string> datagrams = {
        "",
        "not JSON",
        "null",
        "{\"type\":\"getServerKey\",\"x\":1}",
        "{\"type\":\"getserverkey\"}",
        "{\"type\":\"getServerKey \"}",
        "{\"type\":\"ack\"}",
        "{\"key\":{\"key\":\"" + key + "\",\"name\":\"dave\"},\"type\":\"serverKey\"}",
        "{\"key\":{\"key\":\"" + key + "\",\"name\":\"dave\",\"x\":1},\"type\":\"addClientKey\"}",
        "{\"key\":{\"key\":\"" + key + "\",\"name\":7},\"type\":\"addClientKey\"}",
        "{\"key\":{\"key\":\"AAAA\",\"name\":\"dave\"},\"type\":\"addClientKey\"}",
        "{\"key\":{\"key\":\"" + key + "\",\"name\":\"da ve\"},\"type\":\"addClientKey\"}",
        "{\"key\":{\"key\":\"" + key + "!\",\"name\":\"dave\"},\"type\":\"addClientKey\"}",
    };
    KeyExchange udp;
    for (const std::string& text : datagrams) {
        SCOPED_TRACE(text);
        // The daemon answers in order: had the bad datagram been answered,
        // that answer would come before the server key.
        ASSERT_TRUE(udp.SendText(text));
        ASSERT_TRUE(udp.Send(KeyExchange::GetServerKey()));
        PublicResponseMessage answer;
        ASSERT_TRUE(udp.Receive(answer));
        EXPECT_TRUE(answer.IsValid(PublicResponseMessage::e_responseServerPublicKey));
    }
    // None of the addClientKey variants reached pending_clients.
    EXPECT_TRUE(KeysIn(Env("DORVIK_STATE") + "/pending_clients").empty());
}

TEST_F(DorvikdSim, PairingAuthorizesAddedKeysAtOnce)
{
    const std::string state = Env("DORVIK_STATE");
    std::string keyPath;
    const std::string key = NewClientKey("erin", keyPath);
    KeyExchange udp;
    // This test expects a daemon run with pairing, which the log line below confirms. Here the ack
    // is followed directly by authorization, with no pending step.
    ASSERT_TRUE(udp.Send(KeyExchange::AddClientKey("erin", key)));
    PublicResponseMessage ack;
    ASSERT_TRUE(udp.Receive(ack));
    EXPECT_TRUE(ack.IsValid(PublicResponseMessage::e_responseAck));
    EXPECT_EQ(1u, KeysIn(state + "/authorized_clients").count("erin"));
    TrustDaemon(state);
    Session erin;
    EXPECT_TRUE(erin.Open(keyPath, HomeTavauth() + "/known_daemons"));
    EXPECT_NE(std::string::npos, Contents(Env("DORVIK_SIM_LOG")).find("pairing is on"));
}

TEST_F(DorvikdSim, AnnouncementsDecryptUnderTheGroupKey)
{
    ResponseMessage keyAnswer;
    ASSERT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestGetMcastKey, ""), keyAnswer));
    const std::string groupKey = Base64Decode(keyAnswer.Json()["mcastKey"].asString());

    const std::string groupText = Env("DORVIK_GROUP");
    const Tav::Ipv4Address group(groupText.substr(0, groupText.find(':')));
    const uint16_t groupPort = static_cast<uint16_t>(std::stoi(groupText.substr(groupText.find(':') + 1)));
    Tav::Socket sock;
    ASSERT_TRUE(sock.Open(AF_INET, SOCK_DGRAM, 0));
    int one = 1;
    // SO_REUSEADDR lets this socket share the group port with other listeners on the same address.
    ASSERT_TRUE(sock.Setsockopt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    // Binding to the group address keeps unicast datagrams to that port off this socket.
    ASSERT_TRUE(sock.Bind(group, groupPort));
    // The group is joined on the loopback interface, where the fixture's daemon lives.
    ASSERT_TRUE(sock.JoinMulticastGroup(group, Tav::Ipv4Address(std::string("127.0.0.1"))));

    // Waits for the next announcement that satisfies want, for a bounded time.
    auto next = [&](bool (*want)(const Json::Value&)) {
        // At most 60 one-second polls, so about a minute. Announcements that fail want use up
        // tries too.
        for (int i = 0; i < 60; ++i) {
            struct pollfd pfd = {sock, POLLIN, 0};
            if (poll(&pfd, 1, 1000) != 1) {
                continue;
            }
            // Starts with the group key and an empty value, which RecvFrom fills. A result below 1
            // is taken as a failed decryption.
            Tav::Auth::SymCrypto::Message message(groupKey, "");
            Tav::Ipv4Address sender;
            uint16_t port = 0;
            if (message.RecvFrom(sock, 0, sender, port) < 1) {
                ADD_FAILURE() << "an announcement did not decrypt";
                continue;
            }
            Json::Value status = ParseJson(message.Value());
            // Every announcement, wanted or not, must be a valid two-door status.
            EXPECT_TRUE(ResponseMessage(status).IsValid());
            EXPECT_EQ(2u, status["garageDoorStatus"].size());
            if (want(status)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(next([](const Json::Value& s) { return s["garageDoorStatus"].isObject(); }));

    // A door that starts moving is announced.
    ResponseMessage answer;
    ASSERT_TRUE(Exchange(RequestMessage(RequestMessage::e_requestActivate, "right"), answer));
    // Earlier announcements may still show the right door closed, so next skips them until one
    // shows it opening.
    EXPECT_TRUE(next([](const Json::Value& s) {
        return s["garageDoorStatus"]["right"]["state"].asString() == "opening";
    }));
}

namespace {

// A dorvikd-sim of the test's own, for the tests of start and stop.
class OwnDaemon
{
public:
    // -1 means no child to kill or wait for.
    OwnDaemon() : _pid(-1) {}
    ~OwnDaemon()
    {
        // A daemon still running at the end of the test is killed and reaped, so no stray process
        // keeps the state directory or the port.
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    bool Start(const std::string& outPath, const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {Env("DORVIK_BIN") + "/dorvikd-sim", "--state",
                                         Env("DORVIK_STATE"),                "--config",
                                         Env("DORVIK_CONFIG"),               "--datagrams-per-minute",
                                         "1000"};
        // Extra arguments follow the fixed ones.
        args.insert(args.end(), extra.begin(), extra.end());
        _pid = fork();
        if (_pid == 0) {
            // The child sends both standard output and error into outPath, truncating any earlier
            // content.
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : args) {
                // The pointers refer to the child's own copy of args, which lives until execv
                // replaces the process.
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit skips atexit handlers and gtest's teardown in the child when exec fails. 127
            // is the status then.
            _exit(127);
        }
        if (_pid < 0) {
            return false;
        }
        // Up when it answers a getServerKey.
        KeyExchange udp;
        // Up to 30 probes, each waiting one second, so readiness is given about 30 seconds.
        for (int i = 0; i < 30; ++i) {
            udp.Send(KeyExchange::GetServerKey());
            PublicResponseMessage answer;
            if (udp.Receive(answer, 1)) {
                return true;
            }
        }
        return false;
    }
    // The exit status, or -1 when it did not end normally.
    int Wait()
    {
        int status = 0;
        pid_t pid = _pid;
        _pid = -1;
        // -1 when waitpid fails or the daemon died by a signal.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }
    pid_t Pid() const { return _pid; }

private:
    pid_t _pid;
};

}  // namespace

TEST_F(DorvikdSim, SigtermFinishesTheConnectionAndLeavesStateWhole)
{
    const std::string state = Env("DORVIK_STATE");
    const std::string out = Env("DORVIK_TMP") + "/own-daemon.out";
    OwnDaemon daemon;
    // A fresh state directory: the first start must report creating its daemon key.
    ASSERT_TRUE(daemon.Start(out, {"--pairing"}));
    EXPECT_NE(std::string::npos, Contents(out).find("created the daemon key dorvikd-sim SHA256:"));
    // Both keys are saved here, to be compared after the SIGTERM and after the restart.
    const std::string groupKey = Contents(state + "/group_key");
    const std::string daemonKey = Contents(state + "/daemon_key");

    // A client that pairs and authenticates, then holds its connection.
    std::string keyPath;
    const std::string key = NewClientKey("frank", keyPath);
    KeyExchange udp;
    ASSERT_TRUE(udp.Send(KeyExchange::AddClientKey("frank", key)));
    PublicResponseMessage ack;
    ASSERT_TRUE(udp.Receive(ack));
    TrustDaemon(state);
    Session frank;
    ASSERT_TRUE(frank.Open(keyPath, HomeTavauth() + "/known_daemons"));

    // Keys keep arriving while the signal comes.
    std::vector<std::string> burst;
    // All twenty keys are generated first, so the sends below follow each other quickly.
    for (int i = 0; i < 20; ++i) {
        std::string path;
        burst.push_back(NewClientKey("burst" + std::to_string(i), path));
    }
    for (int i = 0; i < 20; ++i) {
        udp.Send(KeyExchange::AddClientKey("burst" + std::to_string(i), burst[i]));
        // SIGTERM goes after the eleventh send (i == 10), so nine more datagrams arrive while the
        // daemon stops. The send results are not checked.
        if (i == 10) {
            ASSERT_EQ(0, kill(daemon.Pid(), SIGTERM));
        }
    }
    // The daemon takes no new connection once it is stopping ...
    bool refused = false;
    // Up to 200 tries at 50 ms, about 10 seconds. Only a connect refused with ECONNREFUSED counts,
    // and a probe that connects is closed at the end of its iteration.
    for (int i = 0; i < 200 && !refused; ++i) {
        Tav::Socket probe;
        refused = !Connect(probe) && errno == ECONNREFUSED;
        if (!refused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(refused);
    // ... but finishes the one in progress.
    ASSERT_TRUE(RequestMessage(RequestMessage::e_requestStatus, "").Write(frank.sock, frank.secret));
    ResponseMessage status;
    ASSERT_TRUE(status.Read(frank.sock, frank.secret));
    EXPECT_TRUE(status.IsValid());
    EXPECT_EQ(0, daemon.Wait());

    // Every state file is whole, and no temporary file is left.
    auto authorized = KeysIn(state + "/authorized_clients");
    EXPECT_EQ(1u, authorized.count("frank"));
    // With pairing, keys go straight to authorized_clients, so pending_clients must be empty
    // whatever became of the burst.
    EXPECT_TRUE(KeysIn(state + "/pending_clients").empty());
    PublicKey daemonPublic;
    // The private key file must still load, which shows it was not left half-written.
    EXPECT_TRUE(Tav::Auth::PKCrypto::LoadPublicKey(state + "/daemon_key", daemonPublic));
    EXPECT_EQ(1u, KeysIn(state + "/daemon_key.pub").size());
    EXPECT_EQ(groupKey, Contents(state + "/group_key"));
    DIR* dir = opendir(state.c_str());
    ASSERT_NE(nullptr, dir);
    while (struct dirent* e = readdir(dir)) {
        // A leftover ".tmp." or ".new" file in the state directory fails the test with its name.
        EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".tmp.")) << e->d_name;
        EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".new")) << e->d_name;
    }
    closedir(dir);

    // A restart keeps the keys and makes none.
    OwnDaemon again;
    // The restart omits --pairing, and O_TRUNC clears out, so the check below concerns this run's
    // output only.
    ASSERT_TRUE(again.Start(out, {}));
    EXPECT_EQ(std::string::npos, Contents(out).find("created the daemon key"));
    EXPECT_EQ(groupKey, Contents(state + "/group_key"));
    EXPECT_EQ(daemonKey, Contents(state + "/daemon_key"));
    {
        Session after;
        // The client key authorized in the first run must still be accepted after the restart.
        ASSERT_TRUE(after.Open(keyPath, HomeTavauth() + "/known_daemons"));
        ASSERT_TRUE(RequestMessage(RequestMessage::e_requestGetMcastKey, "")
                        .Write(after.sock, after.secret));
        ResponseMessage key;
        ASSERT_TRUE(key.Read(after.sock, after.secret));
        EXPECT_EQ(groupKey, Base64Decode(key.Json()["mcastKey"].asString()));
    }
    // SIGINT must also end the daemon with status 0.
    ASSERT_EQ(0, kill(again.Pid(), SIGINT));
    EXPECT_EQ(0, again.Wait());
}
