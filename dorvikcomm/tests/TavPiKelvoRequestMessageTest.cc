/*
 * Tests RequestMessage, the encrypted request carried over a TavTest::SecureChannel, whose two
 * ends each have their own descriptor and secret. Write turns the kind and door into compact JSON
 * and sends it as one SymCrypto Message, and Read receives one Message and parses its plain text.
 * The send test reads the raw Message on the daemon end so it can compare the exact text. Other
 * tests check round trips in both directions and the IsValid table. They also check that Read and
 * Write fail on non-JSON text, a closed peer, a wrong key and a negative descriptor.
 */
#include "TavPiKelvoRequestMessage.hh"

#include <gtest/gtest.h>

#include "TavAuth.hh"
#include "TavPiKelvoSecureChannel.hh"
#include "TavPiKelvoTestSupport.hh"

using Tav::Auth::SymCrypto::Message;
using Tav::Pi::Kelvo::RequestMessage;

namespace {

// One write case; the kind is cast from int so that 7 and -1, outside the enum, can be tried.
struct DocumentCase
{
    int kind;
    std::string door;
    std::string text;
};

TEST(RequestMessage, WritesEachDocumentAsCompactText)
{
    // status, getConfig and getMcastKey carry only type and ignore the door. openDoor and
    // closeDoor carry the door even when it is empty. activation always writes action true with
    // the door, escaping quotes. Out-of-range kinds write null.
    const DocumentCase cases[] = {
        {0, "", "null\n"},
        {1, "", "{\"type\":\"status\"}\n"},
        {1, "front", "{\"type\":\"status\"}\n"},
        {2, "front", "{\"door\":\"front\",\"type\":\"openDoor\"}\n"},
        {3, "", "{\"door\":\"\",\"type\":\"closeDoor\"}\n"},
        {4, "", "{\"type\":\"getConfig\"}\n"},
        {5, "D", "{\"action\":true,\"door\":\"D\",\"type\":\"activation\"}\n"},
        {5, "", "{\"action\":true,\"door\":\"\",\"type\":\"activation\"}\n"},
        {5, "left \"big\" door", "{\"action\":true,\"door\":\"left \\\"big\\\" door\","
                                 "\"type\":\"activation\"}\n"},
        {6, "", "{\"type\":\"getMcastKey\"}\n"},
        {7, "front", "null\n"},
        {-1, "front", "null\n"},
    };
    TavTest::SecureChannel channel;
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.text);
        RequestMessage request(static_cast<RequestMessage::RequestEnum>(c.kind), c.door);
        ASSERT_TRUE(request.Write(channel.clientFd, channel.clientSecret));
        // A raw Message under the daemon secret shows the exact plain text; its Read returns at
        // least 1 on success.
        Message plain(channel.daemonSecret, "");
        ASSERT_GE(plain.Read(channel.daemonFd), 1);
        EXPECT_EQ(plain.Value(), c.text);
    }
}

// Read must fill an equal value, and the same channel carries messages the other way too, from
// daemonFd to clientFd under the daemon secret.
TEST(RequestMessage, ReadsBackWhatWasWritten)
{
    TavTest::SecureChannel channel;
    RequestMessage sent(RequestMessage::e_requestActivate, "front");
    ASSERT_TRUE(sent.Write(channel.clientFd, channel.clientSecret));
    RequestMessage received;
    ASSERT_TRUE(received.Read(channel.daemonFd, channel.daemonSecret));
    EXPECT_EQ(received.Json(), sent.Json());
    EXPECT_TRUE(received.IsValid());

    // And the other way round, on the same connection.
    RequestMessage status(RequestMessage::e_requestStatus, "");
    ASSERT_TRUE(status.Write(channel.daemonFd, channel.daemonSecret));
    ASSERT_TRUE(received.Read(channel.clientFd, channel.clientSecret));
    EXPECT_EQ(received.Json(), status.Json());
}

// One judged text and whether the daemon side should find it valid.
struct VerdictCase
{
    std::string text;
    bool valid;
};

// Each text travels as the plain text of one message and is judged by the
// receiving side, as the daemon judges a request.
TEST(RequestMessage, AcceptsExactlyTheDocumentsOfItsTable)
{
    // Only four forms pass. status, getConfig and getMcastKey must carry type alone. activation
    // needs a boolean action and a non-empty string door, and nothing else. openDoor and closeDoor
    // never pass, even though they can be written. Type names must match exactly, while comments
    // and spaces around the tokens are accepted.
    const VerdictCase cases[] = {
        {"{\"type\":\"status\"}", true},
        {"{\"type\":\"getConfig\"}", true},
        {"{\"type\":\"getMcastKey\"}", true},
        {"{\"action\":true,\"door\":\"D\",\"type\":\"activation\"}", true},
        {"{\"action\":false,\"door\":\"D\",\"type\":\"activation\"}", true},
        {"// the usual\n{ \"type\" : \"status\" }", true},
        {"{\"action\":true,\"door\":\"\",\"type\":\"activation\"}", false},
        {"{\"action\":1,\"door\":\"D\",\"type\":\"activation\"}", false},
        {"{\"action\":\"true\",\"door\":\"D\",\"type\":\"activation\"}", false},
        {"{\"action\":true,\"door\":7,\"type\":\"activation\"}", false},
        {"{\"action\":true,\"door\":\"D\",\"type\":\"activation\",\"x\":1}", false},
        {"{\"door\":\"D\",\"type\":\"activation\"}", false},
        {"{\"action\":true,\"type\":\"activation\",\"x\":\"D\"}", false},
        {"{\"door\":\"D\",\"type\":\"activation\",\"x\":true}", false},
        {"{\"door\":\"front\",\"type\":\"status\"}", false},
        {"{\"type\":\"getConfig\",\"x\":null}", false},
        {"{\"type\":\"getMcastKey\",\"door\":\"\"}", false},
        {"{\"door\":\"front\",\"type\":\"openDoor\"}", false},
        {"{\"door\":\"front\",\"type\":\"closeDoor\"}", false},
        {"{\"type\":\"openDoor\"}", false},
        {"{\"type\":1}", false},
        {"{\"door\":\"front\"}", false},
        {"{\"type\":\"reboot\"}", false},
        {"{\"type\":\"Status\"}", false},
        {"{\"type\":\"status \"}", false},
        {"{}", false},
        {"[\"status\"]", false},
        {"[{\"type\":\"status\"}]", false},
        {"\"status\"", false},
        {"null", false},
        {"1", false},
    };
    TavTest::SecureChannel channel;
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The test pins the count that Message::Write returns at 52 more than the text length.
        ASSERT_EQ(Message(channel.clientSecret, c.text).Write(channel.clientFd), 52 + static_cast<ssize_t>(c.text.size()));
        RequestMessage request;
        ASSERT_TRUE(request.Read(channel.daemonFd, channel.daemonSecret));
        EXPECT_EQ(request.IsValid(), c.valid);
    }
}

// Built requests follow the same table: a door given to status is not written, so the request
// stays valid. An activation with an empty door fails, as do openDoor and closeDoor.
TEST(RequestMessage, BuiltRequestsAreValidOnlyForTheAcceptedKinds)
{
    EXPECT_TRUE(RequestMessage(RequestMessage::e_requestStatus, "front").IsValid());
    EXPECT_TRUE(RequestMessage(RequestMessage::e_requestGetConfig, "").IsValid());
    EXPECT_TRUE(RequestMessage(RequestMessage::e_requestGetMcastKey, "").IsValid());
    EXPECT_TRUE(RequestMessage(RequestMessage::e_requestActivate, "front").IsValid());
    EXPECT_FALSE(RequestMessage(RequestMessage::e_requestActivate, "").IsValid());
    EXPECT_FALSE(RequestMessage(RequestMessage::e_requestOpenDoor, "front").IsValid());
    EXPECT_FALSE(RequestMessage(RequestMessage::e_requestCloseDoor, "front").IsValid());
    EXPECT_FALSE(RequestMessage(RequestMessage::e_requestNone, "").IsValid());
    EXPECT_FALSE(RequestMessage().IsValid());
}

// Each text arrives as a well-formed Message, so a false Read here comes from the JSON parse
// alone.
TEST(RequestMessage, ReadFailsOnTextThatIsNotJson)
{
    const std::string texts[] = {"", "status", "{\"type\":\"status\"", std::string(5000, '[')};
    TavTest::SecureChannel channel;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        ASSERT_GE(Message(channel.clientSecret, text).Write(channel.clientFd), 52);
        RequestMessage request;
        EXPECT_FALSE(request.Read(channel.daemonFd, channel.daemonSecret));
    }
}

// Shutting the client's write side makes the daemon's Read meet end of stream; Read fails and the
// request keeps its getConfig value.
TEST(RequestMessage, ReadFailsAndKeepsTheValueWhenNoMessageArrives)
{
    TavTest::SecureChannel channel;
    RequestMessage request(RequestMessage::e_requestGetConfig, "");
    ASSERT_EQ(shutdown(channel.clientFd, SHUT_WR), 0);
    EXPECT_FALSE(request.Read(channel.daemonFd, channel.daemonSecret));
    EXPECT_TRUE(request.IsValid());

    // A message under another key is not read either.
    ASSERT_TRUE(RequestMessage(RequestMessage::e_requestStatus, "")
                    .Write(channel.daemonFd, channel.daemonSecret));
    // A fresh group key cannot read what the daemon secret sealed, and the value still is not
    // touched.
    EXPECT_FALSE(request.Read(channel.clientFd, Tav::Auth::NewGroupKey()));
    EXPECT_EQ(request.Json()["type"], "getConfig");
}

TEST(RequestMessage, WriteFailsWhenThePeerIsGone)
{
    TavTest::SecureChannel channel;
    // After SHUT_WR on clientFd, writing to it fails, so Write must report false.
    ASSERT_EQ(shutdown(channel.daemonFd, SHUT_RD), 0);
    ASSERT_EQ(shutdown(channel.clientFd, SHUT_WR), 0);
    EXPECT_FALSE(RequestMessage(RequestMessage::e_requestStatus, "")
                     .Write(channel.clientFd, channel.clientSecret));
}

// With descriptor -1, Write and Read must both return false before any system call, and the status
// request stays valid.
TEST(RequestMessage, NegativeDescriptorMakesNoSystemCall)
{
    auto verdict = TavTest::RunWithoutDescriptorIo([] {
        std::string secret(65, '\x01');
        RequestMessage request(RequestMessage::e_requestStatus, "");
        bool written = request.Write(-1, secret);
        bool read = request.Read(-1, secret);
        return !written && !read && request.IsValid();
    });
    if (verdict == TavTest::IoVerdict::e_unsupported)
        GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(verdict, TavTest::IoVerdict::e_noIo);
}

}  // namespace
