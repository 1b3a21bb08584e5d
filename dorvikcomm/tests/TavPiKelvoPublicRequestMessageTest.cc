/*
 * Tests PublicRequestMessage, the plain-JSON UDP request that comes in two kinds, getServerKey and
 * addClientKey, sent and received over loopback sockets from the test support. Send tests build a
 * message from a kind and a key, then compare the exact compact datagram the receiver gets.
 * Receive tests push raw datagrams and check the per-kind IsValid verdicts. They also check that a
 * failed RecvFrom leaves no old type member behind. The last test runs the calls inside a seccomp
 * harness to show that a negative descriptor is refused before any I/O.
 */
#include "TavPiKelvoPublicRequestMessage.hh"

#include <gtest/gtest.h>

#include "TavPiKelvoTestSupport.hh"

using Tav::Pi::Kelvo::PublicRequestMessage;
using TavTest::KeyObject;
using TavTest::LoopbackUdp;

namespace {

// One send case: the kind is an int cast to RequestEnum so that values outside the enum can be
// tried, and the datagram is the exact text expected, including the trailing newline.
struct DocumentCase
{
    int kind;
    Json::Value key;
    std::string datagram;
};

TEST(PublicRequestMessage, SendsEachDocumentAsOneCompactDatagram)
{
    // Members come out sorted and compact, and the key is written only for kind 2, so kind 1 drops
    // a given key; kind 0 and the out-of-range 3 both produce the JSON null document.
    const DocumentCase cases[] = {
        {1, Json::Value(), "{\"type\":\"getServerKey\"}\n"},
        {1, KeyObject("alice@pc", "AAAA"), "{\"type\":\"getServerKey\"}\n"},
        {2, KeyObject("alice@pc", "AAAA"),
         "{\"key\":{\"key\":\"AAAA\",\"name\":\"alice@pc\"},\"type\":\"addClientKey\"}\n"},
        // The key object is copied as given, without any test.
        {2, Json::Value(7), "{\"key\":7,\"type\":\"addClientKey\"}\n"},
        {0, KeyObject("alice@pc", "AAAA"), "null\n"},
        {3, Json::Value(), "null\n"},
    };
    // One socket pair serves every case; each datagram is read before the next is sent, so cases
    // cannot see each other's bytes.
    LoopbackUdp sender, receiver;
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.datagram);
        PublicRequestMessage msg(static_cast<PublicRequestMessage::RequestEnum>(c.kind), c.key);
        ASSERT_TRUE(msg.SendTo(sender.Fd(), receiver.Addr(), receiver.AddrLen()));
        EXPECT_EQ(receiver.RecvRaw(), c.datagram);
    }
}

// IsValid with a kind is true only when the message holds that kind; asking for e_requestNone or
// an out-of-range kind is false even on a valid message, and e_requestNone or a default-built
// message is never valid.
TEST(PublicRequestMessage, BuiltMessagesAreValidOnlyForTheirOwnKind)
{
    PublicRequestMessage getKey(PublicRequestMessage::e_requestGetServerPublicKey, Json::Value());
    PublicRequestMessage addKey(PublicRequestMessage::e_requestAddClientPublicKey,
                                KeyObject("alice@pc", "AAAA"));
    PublicRequestMessage none(PublicRequestMessage::e_requestNone, Json::Value());
    EXPECT_TRUE(getKey.IsValid(PublicRequestMessage::e_requestGetServerPublicKey));
    EXPECT_FALSE(getKey.IsValid(PublicRequestMessage::e_requestAddClientPublicKey));
    EXPECT_TRUE(addKey.IsValid(PublicRequestMessage::e_requestAddClientPublicKey));
    EXPECT_FALSE(addKey.IsValid(PublicRequestMessage::e_requestGetServerPublicKey));
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(PublicRequestMessage().IsValid());
    EXPECT_FALSE(getKey.IsValid(PublicRequestMessage::e_requestNone));
    EXPECT_FALSE(getKey.IsValid(static_cast<PublicRequestMessage::RequestEnum>(3)));
}

// Expected IsValid results for the two kinds; the no-argument IsValid must equal their OR.
struct VerdictCase
{
    std::string datagram;
    bool getServerKey;
    bool addClientKey;
};

TEST(PublicRequestMessage, JudgesReceivedDatagramsByKind)
{
    // Type names must match exactly in case and spacing, and comments and spaces in the text are
    // accepted. getServerKey must be the only member, so even a valid key member spoils it.
    // addClientKey needs exactly type plus a key object holding exactly string key and name, and
    // empty strings are allowed. Any top value that is not an object never validates.
    const VerdictCase cases[] = {
        {"{\"type\":\"getServerKey\"}\n", true, false},
        {"{\"type\" : \"getServerKey\"} // asks for the key", true, false},
        {"{\"type\":\"getserverkey\"}", false, false},
        {"{\"type\":\"getServerKey \"}", false, false},
        {"{\"type\":\"getServerKey\",\"x\":1}", false, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"alice@pc\"},\"type\":\"getServerKey\"}", false,
         false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"alice@pc\"},\"type\":\"addClientKey\"}", false,
         true},
        {"{\"key\":{\"key\":\"\",\"name\":\"\"},\"type\":\"addClientKey\"}", false, true},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"a\",\"x\":\"y\"},\"type\":\"addClientKey\"}",
         false, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":5},\"type\":\"addClientKey\"}", false, false},
        {"{\"key\":{\"key\":5,\"name\":\"a\"},\"type\":\"addClientKey\"}", false, false},
        {"{\"key\":{\"name\":\"a\",\"nam\":\"b\"},\"type\":\"addClientKey\"}", false, false},
        {"{\"key\":\"AAAA\",\"type\":\"addClientKey\"}", false, false},
        {"{\"type\":\"addClientKey\"}", false, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"a\"},\"type\":\"addClientKey\",\"x\":1}", false,
         false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"a\"},\"type\":\"AddClientKey\"}", false, false},
        {"{\"type\":1}", false, false},
        {"{\"kind\":\"getServerKey\"}", false, false},
        {"{}", false, false},
        {"null", false, false},
        {"[\"getServerKey\"]", false, false},
        {"[{\"type\":\"getServerKey\"}]", false, false},
        {"\"getServerKey\"", false, false},
        {"42", false, false},
    };
    LoopbackUdp sender, receiver;
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.datagram);
        ASSERT_TRUE(sender.SendRaw(c.datagram, receiver));
        // A fresh message per case, so each verdict comes from this datagram alone.
        PublicRequestMessage msg;
        struct sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
        EXPECT_EQ(msg.IsValid(PublicRequestMessage::e_requestGetServerPublicKey), c.getServerKey);
        EXPECT_EQ(msg.IsValid(PublicRequestMessage::e_requestAddClientPublicKey), c.addClientKey);
        EXPECT_EQ(msg.IsValid(), c.getServerKey || c.addClientKey);
    }
}

// RecvFrom yields a value equal to the sent one and fills the source address with IPv4 loopback
// and the sender's port; the expected length 16 is the size of sockaddr_in.
TEST(PublicRequestMessage, ReceivesWhatWasSentWithTheSenderAddress)
{
    LoopbackUdp sender, receiver;
    PublicRequestMessage sent(PublicRequestMessage::e_requestAddClientPublicKey,
                              KeyObject("alice@pc", "AAAA"));
    ASSERT_TRUE(sent.SendTo(sender.Fd(), receiver.Addr(), receiver.AddrLen()));

    PublicRequestMessage received;
    struct sockaddr_in from = {};
    socklen_t fromLen = sizeof from;
    ASSERT_TRUE(received.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
    EXPECT_EQ(received.Json(), sent.Json());
    EXPECT_EQ(fromLen, 16u);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(from.sin_port), sender.Port());
}

// RecvFrom must return false for empty, non-JSON, unterminated and too deeply nested texts.
TEST(PublicRequestMessage, RefusesEmptyNonJsonAndOverlyNestedDatagrams)
{
    const std::string cases[] = {
        "",
        "not json",
        "{\"key\":{\"name\":\"a\"}",
        // JsonCpp throws past its nesting limit; the receiver must not.
        std::string(5000, '['),
    };
    LoopbackUdp sender, receiver;
    for (const std::string& datagram : cases) {
        SCOPED_TRACE(datagram.substr(0, 40));
        // A good message first: a failed receive must not keep its members.
        ASSERT_TRUE(sender.SendRaw("{\"type\":\"getServerKey\"}", receiver));
        PublicRequestMessage msg;
        struct sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
        ASSERT_TRUE(sender.SendRaw(datagram, receiver));
        // fromLen is an in-out length, so it is restored before the second receive.
        fromLen = sizeof from;
        // msg already holds a valid getServerKey here, which is what lets the next two checks show
        // that failure drops it.
        EXPECT_FALSE(msg.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
        EXPECT_FALSE(msg.Json().isObject() && msg.Json().isMember("type"));
        EXPECT_FALSE(msg.IsValid());
    }
}

// A message whose value is a string must still take a later object on the next receive and judge
// it normally.
TEST(PublicRequestMessage, ReceivesAgainIntoAMessageThatHoldsAScalar)
{
    LoopbackUdp sender, receiver;
    PublicRequestMessage msg;
    ASSERT_TRUE(sender.SendRaw("\"text\"", receiver));
    // Null address arguments are allowed when the sender address is not wanted.
    ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), nullptr, nullptr));
    EXPECT_EQ(msg.Json(), Json::Value("text"));
    ASSERT_TRUE(sender.SendRaw("{\"type\":\"getServerKey\"}", receiver));
    ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), nullptr, nullptr));
    EXPECT_TRUE(msg.IsValid(PublicRequestMessage::e_requestGetServerPublicKey));
}

// With descriptor -1, both SendTo and RecvFrom must return false without any system call on a
// descriptor, and the built message keeps its value.
TEST(PublicRequestMessage, NegativeDescriptorMakesNoSystemCall)
{
    LoopbackUdp peer;
    auto verdict = TavTest::RunWithoutDescriptorIo([&peer] {
        PublicRequestMessage msg(PublicRequestMessage::e_requestGetServerPublicKey, Json::Value());
        struct sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        bool sent = msg.SendTo(-1, peer.Addr(), peer.AddrLen());
        bool received = msg.RecvFrom(-1, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // The value is left as it was.
        return !sent && !received && msg.IsValid(PublicRequestMessage::e_requestGetServerPublicKey);
    });
    // The harness reports e_unsupported where it cannot install its filter, so the test is skipped
    // rather than failed.
    if (verdict == TavTest::IoVerdict::e_unsupported)
        GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(verdict, TavTest::IoVerdict::e_noIo);
}

}  // namespace
