// SymCrypto::Message: stream frames under a connection secret, datagrams
// under a group key, their replay rules and limits, and how the library
// binds to the program's type information.
#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/time.h>

#include "TavAuthTestUtil.hh"
#include "TavIpv4Address.hh"
#include "TavSocket.hh"

using namespace TavAuthTest;
using Tav::Auth::SymCrypto::Message;

namespace {

// A connection secret as each side holds it: 0x01, send key, receive key.
std::string SecretOf(char send, char receive)
{
    return std::string(1, '\x01') + std::string(32, send) + std::string(32, receive);
}

// Frames built outside the library (Python: HChaCha20 written out and
// checked against draft-irtf-cfrg-xchacha's vectors, then the IETF
// ChaCha20-Poly1305 of python-cryptography), from the frame layout:
// receive key 0x22 * 32, IVs 00..0f and 10..1f, sequence 0 and 1.
const char g_frame0[] =
    "00010001000000000000000000000010000102030405060708090a0b0c0d0e0f0000001db2bbf0fabe32e2074b99c4"
    "6e2f17bc81eba9a18e5703cfb0de7be82d9d";
const char g_frame1[] =
    "00010001000000000000000100000010101112131415161718191a1b1c1d1e1f0000001b1c694f43ff220b1aec9418"
    "7b727ab9b2e1b89fd1728b8c1b5a306b";
// A datagram under group key 0x33 * 32, sequence 1700000000000, IV 20..2f.
const char g_datagram[] =
    "000100020000018bcfe5680000000010202122232425262728292a2b2c2d2e2f0000001c9954391480c6895aa17d5b"
    "86506ad95f0a5d3c6d8d62fb92026d720e";

class MessageTest : public LoggedTest
{
protected:
    void ExpectLastLine(const std::string& reason)
    {
        std::vector<std::string> lines = LogLines("message");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(": " + reason), std::string::npos) << lines.back();
    }
    // Frames written by one side, as bytes.
    std::vector<std::string> Frames(const std::string& secret, const std::vector<std::string>& texts)
    {
        std::vector<std::string> out;
        for (const std::string& t : texts) {
            std::ostringstream os;
            Message(secret, t).Write(os);
            out.push_back(os.str());
        }
        return out;
    }
    // Reads frames in order with one fresh reader per call; the results.
    std::vector<ssize_t> ReadAll(const std::string& secret, const std::vector<std::string>& frames)
    {
        int p[2];
        SocketPair(p);
        std::vector<ssize_t> results;
        for (const std::string& f : frames) {
            WriteAll(p[1], f);
            Message m(secret, "");
            results.push_back(m.Read(p[0]));
            if (results.back() < 0) {
                EXPECT_EQ(m.Value(), "");
            }
        }
        close(p[0]);
        close(p[1]);
        return results;
    }
};

TEST_F(MessageTest, ReadsFramesBuiltIndependently)
{
    std::string secret = SecretOf('\x11', '\x22');
    std::istringstream is(Unhex(g_frame0) + Unhex(g_frame1));
    Message a(secret, "");
    ASSERT_TRUE(a.Read(is));
    EXPECT_EQ(a.Value(), "door 1 closed");
    Message b(secret, "");
    ASSERT_TRUE(b.Read(is));
    EXPECT_EQ(b.Value(), "door 2 open");
    Tav::Auth::ForgetSession(secret);
    EXPECT_TRUE(LogLines("message").empty());
}

TEST_F(MessageTest, RoundTripsOnDescriptorsStreamsAndFiles)
{
    std::string client = SecretOf('a', 'b');
    std::string daemon = SecretOf('b', 'a');
    Secret(client.substr(1, 32));
    Secret(client.substr(33, 32));
    for (size_t n : {size_t(0), size_t(1), size_t(1) << 20}) {
        std::string text(n, '\0');
        for (size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>('A' + i % 23);
        if (n >= 8)
            Secret(text.substr(0, 64));

        int p[2];
        SocketPair(p);
        ssize_t written = 0;
        Message w(client, text);
        EXPECT_EQ(w.StreamedLength(), 52 + n);
        std::thread writer([&] { written = w.Write(p[1]); });
        Message r(daemon, "");
        ssize_t got = r.Read(p[0]);
        writer.join();
        EXPECT_EQ(written, static_cast<ssize_t>(52 + n));
        EXPECT_EQ(got, static_cast<ssize_t>(52 + n));
        EXPECT_TRUE(r.Value() == text) << n;
        close(p[0]);
        close(p[1]);

        std::stringstream ss;
        ASSERT_TRUE(Message(daemon, text).Write(ss));
        EXPECT_EQ(ss.str().size(), 52 + n);
        Message sr(client, "");
        ASSERT_TRUE(sr.Read(ss));
        EXPECT_TRUE(sr.Value() == text);

        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Message(client, text).Write(f), 52 + n);
        rewind(f);
        Message fr(daemon, "");
        EXPECT_EQ(fr.Read(f), 52 + n);
        EXPECT_TRUE(fr.Value() == text);
        fclose(f);
    }
    EXPECT_TRUE(LogLines("message").empty());
    Tav::Auth::ForgetSession(client);
    Tav::Auth::ForgetSession(daemon);
}

// Descriptor and stream forms lay out the same bytes; every write draws a
// new IV.
TEST_F(MessageTest, DescriptorAndStreamWriteOneLayoutWithFreshIvs)
{
    std::string secret = SecretOf('c', 'd');
    int p[2];
    SocketPair(p);
    ASSERT_EQ(Message(secret, "hello").Write(p[1]), 57);
    std::string fromFd = ReadUpTo(p[0], 57, 1000);
    std::ostringstream os;
    Message(secret, "hello").Write(os);
    std::string fromStream = os.str();
    ASSERT_EQ(fromFd.size(), 57u);
    ASSERT_EQ(fromStream.size(), 57u);
    // version 1, kind 1, sequence 0 then 1, IV length 16, ct length 5 + 16.
    EXPECT_EQ(Hex(fromFd.substr(0, 16)), "00010001000000000000000000000010");
    EXPECT_EQ(Hex(fromStream.substr(0, 16)), "00010001000000000000000100000010");
    EXPECT_EQ(Hex(fromFd.substr(32, 4)), "00000015");
    EXPECT_EQ(Hex(fromStream.substr(32, 4)), "00000015");
    EXPECT_NE(fromFd.substr(16, 16), fromStream.substr(16, 16));
    EXPECT_NE(fromFd.substr(36), fromStream.substr(36));
    close(p[0]);
    close(p[1]);

    // Forgetting the session starts its counters again.
    Tav::Auth::ForgetSession(secret);
    std::ostringstream again;
    Message(secret, "hello").Write(again);
    EXPECT_EQ(Hex(again.str().substr(4, 8)), "0000000000000000");
    Tav::Auth::ForgetSession(secret);
}

TEST_F(MessageTest, AnyFlippedBitFailsWithEmptyValue)
{
    std::string writer = SecretOf('e', 'f');
    std::string reader = SecretOf('f', 'e');
    std::string frame = Frames(writer, {"open door 3"})[0];
    Secret("open door 3");
    size_t failures = 0;
    for (size_t at = 0; at < frame.size(); ++at) {
        std::string bad = frame;
        bad[at] = static_cast<char>(bad[at] ^ (1 << (at % 8)));
        std::istringstream is(bad);
        Message m(reader, "");
        EXPECT_FALSE(m.Read(is)) << at;
        EXPECT_EQ(m.Value(), "");
        ++failures;
    }
    // One line per failure.
    EXPECT_EQ(LogLines("message").size(), failures);
    // The untouched frame still reads: failures did not move the counter.
    std::vector<ssize_t> r = ReadAll(reader, {frame});
    EXPECT_EQ(r[0], static_cast<ssize_t>(frame.size()));
    Tav::Auth::ForgetSession(writer);
    Tav::Auth::ForgetSession(reader);
}

TEST_F(MessageTest, OtherSecretOrOwnFrameFails)
{
    std::string client = SecretOf('g', 'h');
    std::string daemon = SecretOf('h', 'g');
    std::string other = SecretOf('i', 'j');
    std::string frame = Frames(client, {"status"})[0];
    EXPECT_EQ(ReadAll(other, {frame})[0], -1);
    ExpectLastLine("decrypt_failed");
    // The client's receive key is not its send key: no reflection.
    EXPECT_EQ(ReadAll(client, {frame})[0], -1);
    ExpectLastLine("decrypt_failed");
    EXPECT_EQ(ReadAll(daemon, {frame})[0], static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(LogLines("message").size(), 2u);
    for (const std::string& s : {client, daemon, other})
        Tav::Auth::ForgetSession(s);
}

TEST_F(MessageTest, DuplicatedReorderedOrDroppedFrameFails)
{
    struct Case
    {
        const char* what;
        std::vector<int> order;
        std::vector<bool> ok;
    };
    const std::vector<Case> cases = {
        {"duplicated", {0, 0}, {true, false}},
        {"reordered", {1, 0}, {false}},
        {"dropped", {0, 2}, {true, false}},
        {"in order", {0, 1, 2}, {true, true, true}},
    };
    for (const Case& c : cases) {
        std::string writer = SecretOf('k', 'l');
        std::string reader = SecretOf('l', 'k');
        std::vector<std::string> frames = Frames(writer, {"one", "two", "three"});
        std::vector<std::string> sent;
        for (int i : c.order)
            sent.push_back(frames[i]);
        // A fresh reader object per frame: the sequence lives with the
        // secret, not with the object.
        std::vector<ssize_t> r = ReadAll(reader, sent);
        for (size_t i = 0; i < r.size() && i < c.ok.size(); ++i)
            EXPECT_EQ(r[i] > 0, c.ok[i]) << c.what << " frame " << i;
        Tav::Auth::ForgetSession(writer);
        Tav::Auth::ForgetSession(reader);
    }
    std::vector<std::string> lines = LogLines("message");
    ASSERT_EQ(lines.size(), 3u);
    // Each verifies but stands at the wrong place in the sequence.
    for (const std::string& l : lines)
        EXPECT_NE(l.find(": replay"), std::string::npos) << l;
}

size_t MaxRssKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<size_t>(ru.ru_maxrss);
}

TEST_F(MessageTest, SizeLimitsHoldBeforeAnyAllocation)
{
    std::string secret = SecretOf('m', 'n');
    std::string big((1u << 20) + 1, 'x');
    int p[2];
    SocketPair(p);
    Message w(secret, big);
    EXPECT_EQ(w.Write(p[1]), -1);
    ExpectLastLine("bad_length");
    std::ostringstream os;
    EXPECT_FALSE(w.Write(os));
    EXPECT_TRUE(os.str().empty());
    struct pollfd pfd = {p[0], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "nothing was sent";

    // A header announcing 0xFFFFFFF0 bytes, its sender still connected:
    // refused at once.
    size_t rss = MaxRssKiB();
    std::string header = Unhex("00010001000000000000000000000010") + std::string(16, '\x05') +
                         Unhex("fffffff0");
    WriteAll(p[1], header);
    Message r(secret, "");
    EXPECT_EQ(r.Read(p[0]), -1);
    ExpectLastLine("bad_length");
    EXPECT_LT(MaxRssKiB() - rss, 64u * 1024u);
    // The same through a stream.
    std::istringstream is(header);
    EXPECT_FALSE(r.Read(is));
    ExpectLastLine("bad_length");
    close(p[0]);
    close(p[1]);
    Tav::Auth::ForgetSession(secret);
}

TEST_F(MessageTest, EndOfFileAndWrongKeys)
{
    int p[2];
    SocketPair(p);
    close(p[1]);
    Message m(SecretOf('o', 'p'), "");
    EXPECT_EQ(m.Read(p[0]), 0);  // clean end: not an error
    close(p[0]);
    EXPECT_TRUE(LogLines("message").empty());
    // A negative descriptor fails at once.
    EXPECT_EQ(m.Read(-1), -1);
    EXPECT_EQ(Message(SecretOf('o', 'p'), "x").Write(-1), -1);
    EXPECT_EQ(LogLines("message").size(), 2u);

    // Group keys and anything else do not fit the stream forms.
    for (const std::string& key : {Tav::Auth::NewGroupKey(), std::string(65, '\x03'),
                                   std::string(64, '\x01'), std::string()}) {
        int q[2];
        SocketPair(q);
        EXPECT_EQ(Message(key, "x").Write(q[1]), -1);
        ExpectLastLine("bad_key");
        close(q[0]);
        close(q[1]);
    }
}

// Two UDP sockets on 127.0.0.1; the receiver gives up after 5 seconds.
struct Udp
{
    Tav::Socket tx;
    Tav::Socket rx;
    Tav::Ipv4Address addr{std::string("127.0.0.1")};
    uint16_t port = 0;
    Udp()
    {
        EXPECT_TRUE(tx.Open(AF_INET, SOCK_DGRAM, 0));
        EXPECT_TRUE(rx.Open(AF_INET, SOCK_DGRAM, 0));
        EXPECT_TRUE(rx.Bind(addr, 0));
        Tav::Ipv4Address bound;
        EXPECT_TRUE(rx.Getsockname(bound, port));
        struct timeval tv = {5, 0};
        EXPECT_TRUE(rx.Setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)));
    }
    void Raw(const std::string& bytes)
    {
        EXPECT_EQ(tx.SendTo(bytes.data(), bytes.size(), 0, addr, port),
                  static_cast<ssize_t>(bytes.size()));
    }
    ssize_t Receive(const std::string& key, std::string* value = nullptr)
    {
        Message m(key, "");
        Tav::Ipv4Address from;
        uint16_t fromPort = 0;
        ssize_t n = m.RecvFrom(rx, 0, from, fromPort);
        if (n < 0) {
            EXPECT_EQ(m.Value(), "");
        }
        if (value != nullptr)
            *value = m.Value();
        return n;
    }
};

TEST_F(MessageTest, DatagramIsAcceptedOnce)
{
    std::string group = Tav::Auth::NewGroupKey();
    ASSERT_EQ(group.size(), 33u);
    EXPECT_EQ(group[0], '\x02');
    Secret(group.substr(1));
    EXPECT_NE(Tav::Auth::NewGroupKey(), group);
    Udp u;

    // An independently built datagram is accepted, once.
    std::string fixed = std::string(1, '\x02') + std::string(32, '\x33');
    std::string value;
    u.Raw(Unhex(g_datagram));
    EXPECT_EQ(u.Receive(fixed, &value), 64);
    EXPECT_EQ(value, "{\"doors\":[]}");
    u.Raw(Unhex(g_datagram));
    EXPECT_EQ(u.Receive(fixed), -1);
    ExpectLastLine("replay");

    std::string text = "{\"door\":1,\"state\":\"closed\"}";
    Secret(text);
    ASSERT_EQ(Message(group, text).SendTo(u.tx, 0, u.addr, u.port),
              static_cast<ssize_t>(52 + text.size()));
    EXPECT_EQ(u.Receive(group, &value), static_cast<ssize_t>(52 + text.size()));
    EXPECT_EQ(value, text);

    // Catch two datagrams on the way to replay and reorder them.
    Tav::Socket tap;
    ASSERT_TRUE(tap.Open(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(tap.Bind(u.addr, 0));
    Tav::Ipv4Address tapAddr;
    uint16_t tapPort = 0;
    ASSERT_TRUE(tap.Getsockname(tapAddr, tapPort));
    std::string first, second;
    Tav::Ipv4Address from;
    uint16_t fromPort;
    ASSERT_GT(Message(group, "one").SendTo(u.tx, 0, u.addr, tapPort), 0);
    ASSERT_GT(tap.RecvFrom(first, 0, from, fromPort), 0);
    ASSERT_GT(Message(group, "two").SendTo(u.tx, 0, u.addr, tapPort), 0);
    ASSERT_GT(tap.RecvFrom(second, 0, from, fromPort), 0);

    u.Raw(second);
    EXPECT_GT(u.Receive(group), 0);
    u.Raw(second);
    EXPECT_EQ(u.Receive(group), -1);  // replay
    ExpectLastLine("replay");
    u.Raw(first);
    EXPECT_EQ(u.Receive(group), -1);  // older sequence
    ExpectLastLine("replay");
}

TEST_F(MessageTest, DatagramLimitsAndKeyTypes)
{
    std::string group = Tav::Auth::NewGroupKey();
    Udp u;
    // 1420 bytes of text is the most a datagram carries (1472 in all).
    std::string most(1420, 'w');
    EXPECT_EQ(Message(group, most).SendTo(u.tx, 0, u.addr, u.port), 1472);
    EXPECT_EQ(u.Receive(group), 1472);
    EXPECT_EQ(Message(group, most + "w").SendTo(u.tx, 0, u.addr, u.port), -1);
    ExpectLastLine("bad_length");

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    std::string valid;
    {
        Tav::Socket tap;
        ASSERT_TRUE(tap.Open(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(tap.Bind(u.addr, 0));
        Tav::Ipv4Address a;
        uint16_t port;
        ASSERT_TRUE(tap.Getsockname(a, port));
        ASSERT_GT(Message(group, "state").SendTo(u.tx, 0, u.addr, port), 0);
        ASSERT_GT(tap.RecvFrom(valid, 0, a, port), 0);
    }
    std::string over = valid.substr(0, 32) + Unhex("000005b5") + std::string(1437, 'z');
    const std::vector<Case> cases = {
        {"trailing byte", valid + "x"},
        {"one byte short", valid.substr(0, valid.size() - 1)},
        {"over 1472 bytes", over},
        {"header only", valid.substr(0, 36)},
    };
    for (const Case& c : cases) {
        u.Raw(c.bytes);
        EXPECT_EQ(u.Receive(group), -1) << c.what;
        ExpectLastLine("bad_length");
    }
    // The untouched one still passes after all that.
    u.Raw(valid);
    EXPECT_GT(u.Receive(group), 0);

    // A connection secret has no datagram form, nor does a group key
    // stream.
    EXPECT_EQ(Message(SecretOf('q', 'r'), "x").SendTo(u.tx, 0, u.addr, u.port), -1);
    ExpectLastLine("bad_key");
    EXPECT_EQ(u.Receive(SecretOf('q', 'r')), -1);
    ExpectLastLine("bad_key");
    std::istringstream is(valid);
    Message m(group, "");
    EXPECT_FALSE(m.Read(is));
    ExpectLastLine("bad_key");
}

// The library's Message derives from the program's Tav::Readable and
// Tav::Writable: its type information must point at the program's typeinfo
// objects, so that dynamic_cast and exception matching agree on both sides.
TEST(TypeInfo, LibraryBindsToTheProgramsCopy)
{
    const std::type_info& mine = typeid(Tav::Readable);
    const std::type_info& theirs = typeid(Tav::Auth::SymCrypto::Message);
    Dl_info where;
    ASSERT_NE(dladdr(&mine, &where), 0);
    Dl_info self;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&MaxRssKiB), &self), 0);
    EXPECT_STREQ(where.dli_fname, self.dli_fname) << "typeinfo for Tav::Readable outside the program";

    const auto* vmi = dynamic_cast<const abi::__vmi_class_type_info*>(&theirs);
    ASSERT_NE(vmi, nullptr);
    ASSERT_EQ(vmi->__base_count, 2u);
    EXPECT_EQ(static_cast<const void*>(vmi->__base_info[0].__base_type),
              static_cast<const void*>(&typeid(Tav::Readable)));
    EXPECT_EQ(static_cast<const void*>(vmi->__base_info[1].__base_type),
              static_cast<const void*>(&typeid(Tav::Writable)));

    Message m(SecretOf('s', 't'), "x");
    Tav::Readable* r = &m;
    EXPECT_EQ(dynamic_cast<Tav::Writable*>(r), static_cast<Tav::Writable*>(&m));
    EXPECT_EQ(dynamic_cast<Message*>(r), &m);
}

}  // namespace
