/*
 * Tests PublicResponseMessage, the plain-JSON UDP reply whose kinds are serverKey and ack, in the
 * same way as the request tests. They check the exact compact datagram written for each kind and
 * the per-kind IsValid verdicts on built and received messages. They also check a round trip that
 * carries the sender address, the refusal of empty or non-JSON datagrams without keeping the old
 * value, and that a negative descriptor causes no system call.
 */
#include "TavPiKelvoPublicResponseMessage.hh"

#include <gtest/gtest.h>

#include "TavPiKelvoTestSupport.hh"

using Tav::Pi::Kelvo::PublicResponseMessage;
using TavTest::KeyObject;
using TavTest::LoopbackUdp;

namespace {

// One send case; the kind is cast from int so that 0 and the out-of-range 9 can be tried.
struct DocumentCase
{
    int kind;
    Json::Value key;
    std::string datagram;
};

TEST(PublicResponseMessage, SendsEachDocumentAsOneCompactDatagram)
{
    // serverKey always writes a key member, which is null when no key is given; ack never writes
    // one even when a key is passed; kinds 0 and 9 write the JSON null document.
    const DocumentCase cases[] = {
        {1, KeyObject("dorvikd@door", "AAAA"),
         "{\"key\":{\"key\":\"AAAA\",\"name\":\"dorvikd@door\"},\"type\":\"serverKey\"}\n"},
        {1, Json::Value(), "{\"key\":null,\"type\":\"serverKey\"}\n"},
        {2, Json::Value(), "{\"type\":\"ack\"}\n"},
        {2, KeyObject("dorvikd@door", "AAAA"), "{\"type\":\"ack\"}\n"},
        {0, KeyObject("dorvikd@door", "AAAA"), "null\n"},
        {9, Json::Value(), "null\n"},
    };
    LoopbackUdp sender, receiver;
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.datagram);
        PublicResponseMessage msg(static_cast<PublicResponseMessage::ResponseEnum>(c.kind), c.key);
        ASSERT_TRUE(msg.SendTo(sender.Fd(), receiver.Addr(), receiver.AddrLen()));
        EXPECT_EQ(receiver.RecvRaw(), c.datagram);
    }
}

TEST(PublicResponseMessage, BuiltMessagesAreValidOnlyForTheirOwnKind)
{
    PublicResponseMessage serverKey(PublicResponseMessage::e_responseServerPublicKey,
                                    KeyObject("dorvikd@door", "AAAA"));
    // An ack built with a null key is valid for its own kind and for the no-argument IsValid;
    // e_responseNone is never valid, whether built or default.
    PublicResponseMessage ack(PublicResponseMessage::e_responseAck, Json::Value());
    EXPECT_TRUE(serverKey.IsValid(PublicResponseMessage::e_responseServerPublicKey));
    EXPECT_FALSE(serverKey.IsValid(PublicResponseMessage::e_responseAck));
    EXPECT_TRUE(ack.IsValid());
    EXPECT_TRUE(ack.IsValid(PublicResponseMessage::e_responseAck));
    EXPECT_FALSE(ack.IsValid(PublicResponseMessage::e_responseServerPublicKey));
    EXPECT_FALSE(ack.IsValid(PublicResponseMessage::e_responseNone));
    EXPECT_FALSE(PublicResponseMessage().IsValid());
    EXPECT_FALSE(PublicResponseMessage(PublicResponseMessage::e_responseNone, Json::Value()).IsValid());
}

// Expected verdicts per kind; the no-argument IsValid must equal their OR.
struct VerdictCase
{
    std::string datagram;
    bool serverKey;
    bool ack;
};

TEST(PublicResponseMessage, JudgesReceivedDatagramsByKind)
{
    // ack must carry only type, so even an empty key object fails it. serverKey needs type plus a
    // key object with exactly string key and name, and empty strings pass. Extra members at either
    // level fail, as do wrong case, a trailing space or a non-string type. Comments in the text
    // are accepted.
    const VerdictCase cases[] = {
        {"{\"type\":\"ack\"}\n", false, true},
        {"/* done */ {\"type\":\"ack\"}", false, true},
        {"{\"key\":{},\"type\":\"ack\"}", false, false},
        {"{\"type\":\"Ack\"}", false, false},
        {"{\"type\":\"ack \"}", false, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"dorvikd\"},\"type\":\"serverKey\"}", true, false},
        {"{\"key\":{\"key\":\"\",\"name\":\"\"},\"type\":\"serverKey\"}", true, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"dorvikd\"},\"type\":\"serverKey\",\"x\":1}", false,
         false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"d\",\"x\":\"\"},\"type\":\"serverKey\"}", false,
         false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":1},\"type\":\"serverKey\"}", false, false},
        {"{\"key\":{\"key\":[],\"name\":\"d\"},\"type\":\"serverKey\"}", false, false},
        {"{\"key\":\"AAAA\",\"type\":\"serverKey\"}", false, false},
        {"{\"type\":\"serverKey\"}", false, false},
        {"{\"key\":{\"key\":\"AAAA\",\"name\":\"d\"},\"type\":\"ServerKey\"}", false, false},
        {"{\"type\":true}", false, false},
        {"{}", false, false},
        {"null", false, false},
        {"[{\"type\":\"ack\"}]", false, false},
        {"\"ack\"", false, false},
    };
    LoopbackUdp sender, receiver;
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.datagram);
        ASSERT_TRUE(sender.SendRaw(c.datagram, receiver));
        // A fresh message per case, so no verdict depends on an earlier datagram.
        PublicResponseMessage msg;
        struct sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
        EXPECT_EQ(msg.IsValid(PublicResponseMessage::e_responseServerPublicKey), c.serverKey);
        EXPECT_EQ(msg.IsValid(PublicResponseMessage::e_responseAck), c.ack);
        EXPECT_EQ(msg.IsValid(), c.serverKey || c.ack);
    }
}

// The reply round trip must give equal values, a serverKey valid for its own kind, and the
// sender's loopback address and port.
TEST(PublicResponseMessage, ReceivesWhatWasSentWithTheSenderAddress)
{
    LoopbackUdp sender, receiver;
    PublicResponseMessage sent(PublicResponseMessage::e_responseServerPublicKey,
                               KeyObject("dorvikd@door", "AAAA"));
    ASSERT_TRUE(sent.SendTo(sender.Fd(), receiver.Addr(), receiver.AddrLen()));

    PublicResponseMessage received;
    struct sockaddr_in from = {};
    socklen_t fromLen = sizeof from;
    ASSERT_TRUE(received.RecvFrom(receiver.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLen));
    EXPECT_EQ(received.Json(), sent.Json());
    EXPECT_TRUE(received.IsValid(PublicResponseMessage::e_responseServerPublicKey));
    EXPECT_EQ(fromLen, 16u);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(from.sin_port), sender.Port());
}

// The bare word ack, a cut-off object, empty text and a nesting depth of 5000 are all refused by
// RecvFrom.
TEST(PublicResponseMessage, RefusesEmptyAndNonJsonDatagramsAndKeepsNothingOld)
{
    const std::string cases[] = {"", "ack", "{\"key\":", std::string(5000, '[')};
    LoopbackUdp sender, receiver;
    for (const std::string& datagram : cases) {
        SCOPED_TRACE(datagram.substr(0, 40));
        ASSERT_TRUE(sender.SendRaw("{\"type\":\"ack\"}", receiver));
        PublicResponseMessage msg;
        // First load a valid ack into msg, so the failed receive that follows is seen to drop it.
        ASSERT_TRUE(msg.RecvFrom(receiver.Fd(), nullptr, nullptr));
        ASSERT_TRUE(sender.SendRaw(datagram, receiver));
        EXPECT_FALSE(msg.RecvFrom(receiver.Fd(), nullptr, nullptr));
        EXPECT_FALSE(msg.Json().isObject() && msg.Json().isMember("type"));
        EXPECT_FALSE(msg.IsValid());
    }
}

// With descriptor -1, both calls return false without touching a descriptor, and the ack stays
// valid.
TEST(PublicResponseMessage, NegativeDescriptorMakesNoSystemCall)
{
    LoopbackUdp peer;
    auto verdict = TavTest::RunWithoutDescriptorIo([&peer] {
        PublicResponseMessage msg(PublicResponseMessage::e_responseAck, Json::Value());
        bool sent = msg.SendTo(-1, peer.Addr(), peer.AddrLen());
        bool received = msg.RecvFrom(-1, nullptr, nullptr);
        return !sent && !received && msg.IsValid(PublicResponseMessage::e_responseAck);
    });
    // Skipped where the seccomp harness cannot run.
    if (verdict == TavTest::IoVerdict::e_unsupported)
        GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(verdict, TavTest::IoVerdict::e_noIo);
}

}  // namespace
