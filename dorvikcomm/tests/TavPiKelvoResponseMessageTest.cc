/*
 * Tests ResponseMessage, the encrypted daemon reply, which can hold any JSON value. IsValid
 * accepts only four shapes: a status response, a configuration response, a multicast-key response
 * or a lone door status. The helpers Status, Config and With build these from fixed fragments so
 * each case changes one member. Other tests cover compact writing with sorted members and reads
 * over both the socket and a std::stringstream. They also cover how failed reads empty the held
 * value, the Json setter, and the guard against a negative descriptor.
 */
#include "TavPiKelvoResponseMessage.hh"

#include <gtest/gtest.h>

#include <sstream>

#include "TavAuth.hh"
#include "TavPiKelvoSecureChannel.hh"
#include "TavPiKelvoTestSupport.hh"

using Tav::Auth::SymCrypto::Message;
using Tav::Pi::Kelvo::ResponseMessage;
using TavTest::ParseJsonText;

namespace {

// A door status that is valid as written; cases change one of its members through With.
const std::string g_doorStatus =
    "{\"buttonState\":\"released\",\"closedSwitchState\":\"closed\",\"encoderState\":\"idle\","
    "\"name\":\"Left\",\"percentClosed\":100,\"state\":\"closed\"}";
const std::string g_location = "{\"latitude\":60.17,\"longitude\":24.94}";
const std::string g_doorConfig =
    "{\"closedSwitch\":{\"channel\":3,\"closedIsDoorClosed\":true},\"doorActivationButton\":1,"
    "\"doorActivationChannel\":5,\"encoder\":{\"closingClockwise\":false,\"device\":\"/dev/enc0\"},"
    "\"indicator\":{\"greenChannel\":6,\"redChannel\":7},\"name\":\"Left\"}";
const std::string g_server = "{\"mcastAddr\":\"224.0.0.42\",\"mcastPort\":2121,\"tcpPort\":2121}";

// Wraps a doors map and a location into a status document with a fixed time string.
std::string Status(const std::string& doors, const std::string& location = g_location)
{
    return "{\"garageDoorStatus\":" + doors + ",\"location\":" + location +
           ",\"time\":\"2024-05-01 12:00:00\"}";
}

// Wraps a doors array, server and location into a configuration document with fixed log settings.
std::string Config(const std::string& doors, const std::string& server = g_server,
                   const std::string& location = g_location)
{
    return "{\"doors\":" + doors + ",\"location\":" + location +
           ",\"logFacility\":\"local0\",\"logFileLocations\":false,"
           "\"minimumLogPriority\":\"info\",\"server\":" + server + "}";
}

// door with member replaced (or added) by "member":value text.
std::string With(const std::string& object, const std::string& member, const std::string& value)
{
    // With parses the object, sets the member by replacing or adding it, and rewrites it; the
    // newline that FastWriter appends is harmless because the result is embedded as JSON, where
    // whitespace is allowed.
    Json::Value v = ParseJsonText(object);
    v[member] = ParseJsonText(value);
    return Json::FastWriter().write(v);
}

struct VerdictCase
{
    std::string text;
    bool valid;
};

TEST(ResponseMessage, AcceptsTheFourFormsOnly)
{
    // In a status response, door entries reject extra members, and percentClosed must be an
    // integral number, so 42.0 passes while 42.5 and "42" fail. Location rejects altitude there
    // but the config form accepts it. The top level allows extra members. Config ports must be
    // non-negative integers and mcastPort is required. Door configs allow extra members but need
    // every nested part. mcastKey must be a string.
    const VerdictCase cases[] = {
        // Status response.
        {Status("{\"left\":" + g_doorStatus + "}"), true},
        {Status("{}"), true},
        {Status("{\"a\":" + g_doorStatus + ",\"b\":" + With(g_doorStatus, "x", "1") + "}"), false},
        {Status("{\"left\":" + With(g_doorStatus, "percentClosed", "42.5") + "}"), false},
        {Status("{\"left\":" + With(g_doorStatus, "percentClosed", "\"42\"") + "}"), false},
        {Status("{\"left\":" + With(g_doorStatus, "percentClosed", "42.0") + "}"), true},
        {Status("{\"left\":" + With(g_doorStatus, "state", "1") + "}"), false},
        {Status("[" + g_doorStatus + "]"), false},
        {Status("{}", "{\"altitude\":10,\"latitude\":60.17,\"longitude\":24.94}"), false},
        {Status("{}", "{\"latitude\":\"60.17\",\"longitude\":24.94}"), false},
        {Status("{}", "{\"latitude\":60,\"longitude\":-24}"), true},
        {With(Status("{}"), "time", "12"), false},
        {With(Status("{}"), "extra", "\"allowed\""), true},
        // Configuration response.
        {Config("[" + g_doorConfig + "]"), true},
        {Config("[]"), true},
        {Config("[" + g_doorConfig + "]", g_server,
                "{\"altitude\":10,\"latitude\":60.17,\"longitude\":24.94}"),
         true},
        {Config("[1]"), false},
        {Config("{\"left\":" + g_doorConfig + "}"), false},
        {Config("[]", "{\"mcastAddr\":\"224.0.0.42\",\"mcastPort\":2121,\"tcpPort\":-1}"), false},
        {Config("[]", "{\"mcastAddr\":\"224.0.0.42\",\"mcastPort\":2121.5,\"tcpPort\":2121}"),
         false},
        {Config("[]", "{\"mcastAddr\":\"224.0.0.42\",\"tcpPort\":2121}"), false},
        {Config("[" + g_doorConfig + "," + With(g_doorConfig, "indicator", "{}") + "]"), false},
        {Config("[" + With(g_doorConfig, "extra", "[1,2]") + "]"), true},
        {Config("[" + With(g_doorConfig, "doorActivationChannel", "-5") + "]"), false},
        {Config("[" + With(g_doorConfig, "encoder", "{\"closingClockwise\":0,\"device\":\"e\"}") +
                "]"),
         false},
        {With(Config("[]"), "logFileLocations", "\"yes\""), false},
        // Multicast-key response.
        {"{\"mcastKey\":\"c2VjcmV0\"}", true},
        {"{\"mcastKey\":\"\",\"other\":1}", true},
        {"{\"mcastKey\":5}", false},
        // Lone door status.
        {g_doorStatus, true},
        {With(g_doorStatus, "x", "null"), false},
        // Anything else.
        {"{\"x\":1}", false},
        {"{}", false},
        {"null", false},
        {"[]", false},
        {"[" + g_doorStatus + "]", false},
        {"\"status\"", false},
        {"42", false},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.text);
        // IsValid is judged directly on the parsed value, with no channel involved.
        EXPECT_EQ(ResponseMessage(ParseJsonText(c.text)).IsValid(), c.valid);
    }
}

// A value to write and the exact plain text expected on the wire.
struct DocumentCase
{
    std::string value;  // any JSON text
    std::string text;   // as written
};

TEST(ResponseMessage, WritesCompactTextWithSortedMembers)
{
    const DocumentCase cases[] = {
        {"null", "null\n"},
        {"{ \"mcastKey\" : \"K\" }", "{\"mcastKey\":\"K\"}\n"},
        {"{\"time\":\"t\", \"location\":{\"longitude\":2,\"latitude\":1.5},\n"
         " \"garageDoorStatus\":{}}",
         "{\"garageDoorStatus\":{},\"location\":{\"latitude\":1.5,\"longitude\":2},\"time\":\"t\"}\n"},
        {"[true, -1, \"\\u00e9\"]", "[true,-1,\"\\u00e9\"]\n"},
    };
    TavTest::SecureChannel channel;
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.text);
        ResponseMessage response(ParseJsonText(c.value));
        ASSERT_TRUE(response.Write(channel.daemonFd, channel.daemonSecret));
        Message plain(channel.clientSecret, "");
        ASSERT_GE(plain.Read(channel.clientFd), 1);
        EXPECT_EQ(plain.Value(), c.text);
    }
    // A default-built response holds null.
    EXPECT_TRUE(ResponseMessage().Json().isNull());
}

TEST(ResponseMessage, ReadsBackWhatWasWritten)
{
    TavTest::SecureChannel channel;
    ResponseMessage sent(ParseJsonText(Config("[" + g_doorConfig + "]")));
    ASSERT_TRUE(sent.Write(channel.daemonFd, channel.daemonSecret));
    ResponseMessage received;
    ASSERT_TRUE(received.Read(channel.clientFd, channel.clientSecret));
    EXPECT_EQ(received.Json(), sent.Json());
    EXPECT_TRUE(received.IsValid());
}

// Write and Read also work on streams and return them, and the received value replaces the old
// member entirely.
TEST(ResponseMessage, ReadsOverAStream)
{
    TavTest::SecureChannel channel;
    std::stringstream wire;
    ResponseMessage sent(ParseJsonText("{\"mcastKey\":\"c2VjcmV0\"}"));
    ASSERT_TRUE(sent.Write(wire, channel.daemonSecret).good());

    ResponseMessage received(ParseJsonText("{\"old\":1}"));
    EXPECT_TRUE(received.Read(wire, channel.clientSecret).good());
    EXPECT_EQ(received.Json(), sent.Json());
    EXPECT_TRUE(received.IsValid());
}

// A decrypted text that is not JSON leaves the stream good, so the stream state alone does not
// show that parsing worked: the value is cleared and invalid.
TEST(ResponseMessage, StreamReadOfNonJsonTextLeavesTheStreamGood)
{
    TavTest::SecureChannel channel;
    std::stringstream wire;
    ASSERT_TRUE(Message(channel.daemonSecret, "no json here").Write(wire).good());
    ResponseMessage received(ParseJsonText("{\"old\":1}"));
    EXPECT_TRUE(received.Read(wire, channel.clientSecret).good());
    EXPECT_FALSE(received.Json().isObject() && received.Json().isMember("old"));
    EXPECT_FALSE(received.IsValid());
}

// A stream already in a fail state is neither written nor read.
TEST(ResponseMessage, StreamFormsLeaveAFailedStreamAlone)
{
    const std::string secret(65, '\x01');
    std::stringstream failed("untouched");
    failed.setstate(std::ios::failbit);
    ResponseMessage response(ParseJsonText("{\"mcastKey\":\"K\"}"));
    EXPECT_TRUE(response.Write(failed, secret).fail());
    EXPECT_EQ(failed.str(), "untouched");
    EXPECT_TRUE(response.Read(failed, secret).fail());
    EXPECT_EQ(failed.str(), "untouched");
    // Reading empties the response before looking at the stream.
    EXPECT_TRUE(response.Json().empty());

    // A stream holding only two bytes ends in the middle of a message; Read sets fail and leaves
    // an empty value.
    std::stringstream truncated(std::string("\x00\x01", 2), std::ios::in);
    ResponseMessage other(ParseJsonText("{\"mcastKey\":\"K\"}"));
    EXPECT_TRUE(other.Read(truncated, secret).fail());
    EXPECT_TRUE(other.Json().empty());
}

// On a socket, a failed Read never leaves the old mcastKey behind, whether the text is not JSON,
// is nested too deep or never arrives.
TEST(ResponseMessage, FailedReadLeavesNoOldMembersBehind)
{
    TavTest::SecureChannel channel;
    const std::string old = "{\"mcastKey\":\"old\",\"time\":\"old\"}";

    // Text that is not JSON.
    ASSERT_GE(Message(channel.daemonSecret, "garbage").Write(channel.daemonFd), 52);
    ResponseMessage response(ParseJsonText(old));
    EXPECT_FALSE(response.Read(channel.clientFd, channel.clientSecret));
    EXPECT_FALSE(response.Json().isObject() && response.Json().isMember("mcastKey"));

    // Nesting beyond the parser's limit.
    ASSERT_GE(Message(channel.daemonSecret, std::string(5000, '[')).Write(channel.daemonFd), 52);
    // The setter reloads the old members before each case so that each failure is seen on its own.
    response.Json(ParseJsonText(old));
    EXPECT_FALSE(response.Read(channel.clientFd, channel.clientSecret));
    EXPECT_FALSE(response.Json().isObject() && response.Json().isMember("mcastKey"));

    // The daemon closes without answering.
    ASSERT_EQ(shutdown(channel.daemonFd, SHUT_WR), 0);
    response.Json(ParseJsonText(old));
    EXPECT_FALSE(response.Read(channel.clientFd, channel.clientSecret));
    // When nothing arrives, the value is emptied, not just stripped of members.
    EXPECT_TRUE(response.Json().empty());
    EXPECT_FALSE(response.IsValid());

    // A scalar has no members to lose; the read still fails cleanly.
    response.Json(Json::Value("text"));
    EXPECT_FALSE(response.Read(channel.clientFd, channel.clientSecret));
    EXPECT_TRUE(response.Json().empty());
}

// The setter returns a reference to the held value itself, the same object that the getter
// returns.
TEST(ResponseMessage, JsonSetterReplacesTheValue)
{
    ResponseMessage response(ParseJsonText("{\"a\":1}"));
    const Json::Value& now = response.Json(ParseJsonText("{\"mcastKey\":\"K\"}"));
    EXPECT_EQ(&now, &response.Json());
    EXPECT_EQ(now, ParseJsonText("{\"mcastKey\":\"K\"}"));
}

// With descriptor -1, neither call makes a system call; both return false, and Read still empties
// the value.
TEST(ResponseMessage, NegativeDescriptorMakesNoSystemCall)
{
    auto verdict = TavTest::RunWithoutDescriptorIo([] {
        std::string secret(65, '\x01');
        ResponseMessage response(TavTest::ParseJsonText("{\"mcastKey\":\"K\"}"));
        bool written = response.Write(-1, secret);
        bool read = response.Read(-1, secret);
        return !written && !read && response.Json().empty();
    });
    // Skipped where the seccomp harness cannot run.
    if (verdict == TavTest::IoVerdict::e_unsupported)
        GTEST_SKIP() << "no seccomp here";
    EXPECT_EQ(verdict, TavTest::IoVerdict::e_noIo);
}

}  // namespace
