// The handshake between PeerAuthenticator::Authenticate (client) and
// Accept (daemon, in a thread), over socketpairs and loopback TCP, with a
// relay or a hand-written peer in the middle.
#include <sys/resource.h>

#include "TavAuthTestUtil.hh"

using namespace TavAuthTest;

namespace {

// Frame sizes of M1..M4, and the offsets of their fields.
const size_t g_m1 = 42;
const size_t g_m2 = 158;

std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

std::string Hdr(uint16_t type)
{
    return U32(0x54415631) + std::string(1, static_cast<char>(type >> 8)) +
           std::string(1, static_cast<char>(type));
}

class Handshake : public LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        Secret(ids.ClientSeed());
        Secret(ids.DaemonSeed());
        Secret(PemBody(ReadFile(ids.clientKey)));
        Secret(PemBody(ReadFile(ids.daemonKey)));
    }
    // One line for the side, ending in the reason (a detail may follow).
    void ExpectOnlyLine(const std::string& role, const std::string& reason)
    {
        std::vector<std::string> lines = LogLines(role);
        ASSERT_EQ(lines.size(), 1u) << role;
        EXPECT_NE(lines[0].find(": " + reason), std::string::npos) << lines[0];
    }
    Identities ids;
};

TEST_F(Handshake, SucceedsWithNamesAndMirroredSecrets)
{
    Outcome a = RunHandshake(ids);
    ASSERT_TRUE(a.client.ok);
    ASSERT_TRUE(a.daemon.ok);
    SecretHalves(a.client.secret);
    EXPECT_EQ(a.client.peer, "dorvikd");
    EXPECT_EQ(a.daemon.peer, "alice");
    ASSERT_EQ(a.client.secret.size(), 65u);
    ASSERT_EQ(a.daemon.secret.size(), 65u);
    EXPECT_EQ(a.client.secret[0], '\x01');
    EXPECT_EQ(a.daemon.secret[0], '\x01');
    // The client's send key is the daemon's receive key and back.
    EXPECT_EQ(a.client.secret.substr(1, 32), a.daemon.secret.substr(33, 32));
    EXPECT_EQ(a.client.secret.substr(33, 32), a.daemon.secret.substr(1, 32));
    EXPECT_NE(a.client.secret.substr(1, 32), a.client.secret.substr(33, 32));
    // The exact frame sizes.
    ASSERT_EQ(a.frames.size(), 4u);
    EXPECT_EQ(a.frames[0].size(), 42u);
    EXPECT_EQ(a.frames[1].size(), 158u);
    EXPECT_EQ(a.frames[2].size(), 122u);
    EXPECT_EQ(a.frames[3].size(), 28u);
    EXPECT_EQ(a.frames[0].substr(0, 10), Hdr(1) + U32(32));
    EXPECT_EQ(a.frames[1].substr(0, 10), Hdr(2) + U32(32));
    EXPECT_EQ(a.frames[1].substr(42, 4), U32(112));
    EXPECT_EQ(a.frames[2].substr(0, 10), Hdr(3) + U32(112));
    EXPECT_EQ(a.frames[3].substr(0, 10), Hdr(4) + U32(18));

    // A new connection has a new secret.
    Outcome b = RunHandshake(ids);
    ASSERT_TRUE(b.client.ok);
    SecretHalves(b.client.secret);
    EXPECT_NE(a.client.secret, b.client.secret);
    EXPECT_NE(a.frames[0], b.frames[0]);

    // Success is logged once per side, at debug level on the client.
    EXPECT_EQ(LogLines("client").size(), 2u);
    EXPECT_EQ(LogLines("daemon").size(), 2u);
    EXPECT_EQ(Lines(Log(), "[D] TavAuth client peer local key dorvikd SHA256:").size(), 2u);
}

TEST_F(Handshake, SucceedsOverLoopbackTcpWithPinnedName)
{
    int fds[2];
    LoopbackPair(fds);
    DaemonThread daemon(ids, fds[1]);
    Tav::Auth::PeerAuthenticator client(ids.clientKey, ids.knownDaemons);
    std::string peer = "dorvikd";
    std::string secret;
    ASSERT_TRUE(client.Authenticate(fds[0], peer, secret));
    daemon.Join();
    SecretHalves(secret);
    EXPECT_TRUE(daemon.side.ok);
    EXPECT_EQ(peer, "dorvikd");
    EXPECT_EQ(daemon.side.peer, "alice");
    EXPECT_EQ(secret.substr(1, 32), daemon.side.secret.substr(33, 32));
    // Each line names the peer's address.
    std::vector<std::string> lines = LogLines("daemon");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("peer 127.0.0.1:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("key alice SHA256:"), std::string::npos) << lines[0];
    close(fds[0]);
}

TEST_F(Handshake, UnknownDaemonKeyStopsClientAfterM1)
{
    std::string other;
    Identities::Generate(ids.dir / "other", "dorvikd", other);
    WriteFile(ids.knownDaemons, other, 0644);
    Outcome r = RunHandshake(ids);
    EXPECT_FALSE(r.client.ok);
    EXPECT_FALSE(r.daemon.ok);
    EXPECT_TRUE(r.client.secret.empty());
    EXPECT_TRUE(r.client.peer.empty());
    // The client's identity never left it.
    EXPECT_EQ(r.toDaemon, 42u);
    ExpectOnlyLine("client", "unknown_daemon_key");
    ExpectOnlyLine("daemon", "eof");
    // The log shows the fingerprint the user can compare.
    EXPECT_NE(LogLines("client")[0].find("SHA256:"), std::string::npos);
}

TEST_F(Handshake, MissingTrustFileMeansUnknownDaemon)
{
    unlink(ids.knownDaemons.c_str());
    Outcome r = RunHandshake(ids);
    EXPECT_FALSE(r.client.ok);
    ExpectOnlyLine("client", "unknown_daemon_key");
}

TEST_F(Handshake, UnauthorizedClientIsRejectedUntilAdded)
{
    WriteFile(ids.authorizedClients, "# nobody yet\n", 0644);
    Outcome r = RunHandshake(ids);
    EXPECT_FALSE(r.client.ok);
    EXPECT_FALSE(r.daemon.ok);
    EXPECT_TRUE(r.client.secret.empty());
    EXPECT_TRUE(r.daemon.secret.empty());
    EXPECT_TRUE(r.daemon.peer.empty());
    ExpectOnlyLine("client", "rejected_by_daemon");
    ExpectOnlyLine("daemon", "client_not_authorized");

    // The daemon reads the file again at the next connection.
    WriteFile(ids.authorizedClients, "# added\n" + ids.clientLine, 0644);
    Outcome s = RunHandshake(ids);
    EXPECT_TRUE(s.client.ok);
    EXPECT_TRUE(s.daemon.ok);
    SecretHalves(s.client.secret);

    // And a removal applies at the next one after that.
    WriteFile(ids.authorizedClients, "", 0644);
    Outcome t = RunHandshake(ids);
    EXPECT_FALSE(t.client.ok);
    EXPECT_FALSE(t.daemon.ok);
}

TEST_F(Handshake, PinnedNameMismatchFails)
{
    Outcome r = RunHandshake(ids, nullptr, "garage2");
    EXPECT_FALSE(r.client.ok);
    EXPECT_TRUE(r.client.peer.empty());
    EXPECT_EQ(r.toDaemon, 42u);
    ExpectOnlyLine("client", "peer_name_mismatch");
}

TEST_F(Handshake, ReplayedM2FailsAtNewClient)
{
    Outcome recorded = RunHandshake(ids);
    ASSERT_TRUE(recorded.client.ok);
    SecretHalves(recorded.client.secret);
    int c[2];
    SocketPair(c);
    std::thread fake([&] {
        ReadUpTo(c[1], g_m1);
        WriteAll(c[1], recorded.frames[1]);
        ReadUpTo(c[1], 122, 2000);
        close(c[1]);
    });
    Tav::Auth::PeerAuthenticator client(ids.clientKey, ids.knownDaemons);
    std::string peer, secret;
    EXPECT_FALSE(client.Authenticate(c[0], peer, secret));
    close(c[0]);
    fake.join();
    std::vector<std::string> lines = LogLines("client");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(": decrypt_failed"), std::string::npos) << lines[1];
}

TEST_F(Handshake, ReplayedM1AndM3FailAtNewDaemon)
{
    Outcome recorded = RunHandshake(ids);
    ASSERT_TRUE(recorded.client.ok);
    SecretHalves(recorded.client.secret);
    int d[2];
    SocketPair(d);
    DaemonThread daemon(ids, d[1]);
    WriteAll(d[0], recorded.frames[0]);
    std::string m2 = ReadUpTo(d[0], g_m2);
    EXPECT_EQ(m2.size(), g_m2);
    EXPECT_NE(m2, recorded.frames[1]);
    WriteAll(d[0], recorded.frames[2]);
    std::string m4 = ReadUpTo(d[0], 28, 2000);
    daemon.Join();
    EXPECT_FALSE(daemon.side.ok);
    EXPECT_TRUE(m4.empty());
    std::vector<std::string> lines = LogLines("daemon");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(": decrypt_failed"), std::string::npos) << lines[1];
    close(d[0]);
}

// Every byte of M2 and of M3, one bit each (the bit moves with the byte).
TEST_F(Handshake, AnyFlippedBitOfM2OrM3Fails)
{
    size_t runs = 0;
    for (int frame : {1, 2}) {
        for (size_t at = 0; at < Relay::g_sizes[frame]; ++at) {
            Outcome r = RunHandshake(ids, [&](int i, std::string& f) {
                if (i == frame)
                    f[at] = static_cast<char>(f[at] ^ (1 << (at % 8)));
                return true;
            });
            ++runs;
            EXPECT_FALSE(r.client.ok) << "frame " << frame << " byte " << at;
            EXPECT_FALSE(r.daemon.ok) << "frame " << frame << " byte " << at;
            EXPECT_TRUE(r.client.secret.empty());
            EXPECT_TRUE(r.daemon.secret.empty());
        }
    }
    // One line per side and handshake, each a failure.
    EXPECT_EQ(LogLines("client").size(), runs);
    EXPECT_EQ(LogLines("daemon").size(), runs);
    EXPECT_EQ(Lines(Log(), ": ok").size(), 0u);
}

TEST_F(Handshake, TruncationAtAnyOffsetFails)
{
    size_t runs = 0;
    for (int frame = 0; frame < 4; ++frame) {
        for (size_t keep = 0; keep < Relay::g_sizes[frame]; ++keep) {
            Outcome r = RunHandshake(ids, [&](int i, std::string& f) {
                if (i != frame)
                    return true;
                f.resize(keep);
                return false;
            });
            ++runs;
            EXPECT_FALSE(r.client.ok) << "frame " << frame << " keep " << keep;
            EXPECT_TRUE(r.client.secret.empty());
            // A daemon that has sent M4 has succeeded on its side; the
            // client never sees the status and fails.
            if (frame < 3) {
                EXPECT_FALSE(r.daemon.ok) << "frame " << frame << " keep " << keep;
            }
        }
    }
    EXPECT_EQ(LogLines("client").size(), runs);
    std::vector<std::string> eofs = Lines(Log(), ": eof");
    EXPECT_GE(eofs.size(), runs);
}

struct BadFrame
{
    const char* what;
    std::string bytes;
    const char* reason;
};

size_t MaxRssKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<size_t>(ru.ru_maxrss);
}

// Hand-written first frames to each side. The peer keeps its end open, so
// only the checks end the handshake, promptly and without allocating what
// a length announces.
TEST_F(Handshake, MalformedFramesFailWithoutMemoryGrowth)
{
    const std::string e(32, '\x09');
    const std::string c2(112, '\x07');
    const std::vector<BadFrame> toDaemon = {
        {"length 0", Hdr(1) + U32(0), "bad_length"},
        {"length 31", Hdr(1) + U32(31) + std::string(31, 'a'), "bad_length"},
        {"length 0xFFFFFFFF", Hdr(1) + U32(0xFFFFFFFF), "bad_length"},
        {"wrong magic", U32(0x54415632) + std::string("\0\x01", 2) + U32(32) + e, "bad_header"},
        {"wrong type", Hdr(3) + U32(32) + e, "bad_header"},
        {"trailing byte", Hdr(1) + U32(32) + e + "x", "bad_length"},
        {"zero point", Hdr(1) + U32(32) + std::string(32, '\0'), "bad_point"},
    };
    const std::vector<BadFrame> toClient = {
        {"length 0", Hdr(2) + U32(0), "bad_length"},
        {"length 31", Hdr(2) + U32(31) + std::string(31, 'a'), "bad_length"},
        {"length 0xFFFFFFFF", Hdr(2) + U32(0xFFFFFFFF), "bad_length"},
        {"c2 length 0xFFFFFFFF", Hdr(2) + U32(32) + e + U32(0xFFFFFFFF), "bad_length"},
        {"wrong magic", U32(0) + std::string("\0\x02", 2) + U32(32) + e + U32(112) + c2,
         "bad_header"},
        {"wrong type", Hdr(1) + U32(32) + e, "bad_header"},
        {"trailing byte", Hdr(2) + U32(32) + e + U32(112) + c2 + "x", "bad_length"},
        {"zero point", Hdr(2) + U32(32) + std::string(32, '\0') + U32(112) + c2, "bad_point"},
    };
    size_t rss = MaxRssKiB();
    for (const BadFrame& b : toDaemon) {
        int d[2];
        SocketPair(d);
        DaemonThread daemon(ids, d[1]);
        WriteAll(d[0], b.bytes);
        daemon.Join();
        EXPECT_FALSE(daemon.side.ok) << b.what;
        std::vector<std::string> lines = LogLines("daemon");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string(": ") + b.reason), std::string::npos)
            << b.what << ": " << lines.back();
        close(d[0]);
    }
    for (const BadFrame& b : toClient) {
        int c[2];
        SocketPair(c);
        std::thread fake([&] {
            ReadUpTo(c[1], g_m1);
            WriteAll(c[1], b.bytes);
        });
        Tav::Auth::PeerAuthenticator client(ids.clientKey, ids.knownDaemons);
        std::string peer, secret;
        EXPECT_FALSE(client.Authenticate(c[0], peer, secret)) << b.what;
        fake.join();
        std::vector<std::string> lines = LogLines("client");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string(": ") + b.reason), std::string::npos)
            << b.what << ": " << lines.back();
        close(c[0]);
        close(c[1]);
    }
    EXPECT_EQ(LogLines("daemon").size(), toDaemon.size());
    EXPECT_EQ(LogLines("client").size(), toClient.size());
    // A 4 GiB allocation would show in the high-water mark.
    EXPECT_LT(MaxRssKiB() - rss, 64u * 1024u);
}

// The one test that waits out the 10-second deadline, on both sides at once.
TEST_F(Handshake, SilentPeerFailsAtDeadline)
{
    int c[2];
    int d[2];
    SocketPair(c);
    SocketPair(d);
    DaemonThread daemon(ids, d[1]);  // its client never sends M1
    Tav::Auth::PeerAuthenticator client(ids.clientKey, ids.knownDaemons);
    std::string peer, secret;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Authenticate(c[0], peer, secret));  // its daemon never answers
    daemon.Join();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(daemon.side.ok);
    ExpectOnlyLine("client", "timeout");
    ExpectOnlyLine("daemon", "timeout");
    // Not a timing bound: only that the deadline, not an end of file,
    // ended it.
    EXPECT_GE(took, std::chrono::seconds(5));
    for (int fd : {c[0], c[1], d[0]})
        close(fd);
}

TEST_F(Handshake, ConcurrentHandshakesAreIndependent)
{
    std::vector<std::thread> threads;
    std::vector<Outcome> runs(4);
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = RunHandshake(ids); });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].client.ok);
        EXPECT_TRUE(runs[i].daemon.ok);
        SecretHalves(runs[i].client.secret);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(runs[i].client.secret, runs[j].client.secret);
    }
}

}  // namespace
