// Tav::SysLogger as seen on standard error: the log is opened with
// LOG_PERROR, so the system log copies every emitted line to descriptor 2,
// which the tests point at a temporary file.
#include "TavSysLogger.hh"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TavTestSupport.hh"

namespace {

using TavTest::StderrCapture;

// The logger is process-wide: every test starts closed with the default
// switches and leaves it that way.
class SysLogger : public ::testing::Test
{
  protected:
    // Resetting in SetUp as well as TearDown keeps a test that stopped early from handing an open
    // logger or changed switches to the next test.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        Tav::SysLogger::Close();
        Tav::SysLogger::ShowPriorities(true);
        Tav::SysLogger::ShowFileLocation(true);
        Tav::SysLogger::ShowFunction(false);
        Tav::SysLogger::MinimumPriority(LOG_DEBUG);
    }
};

TEST_F(SysLogger, EmitsNothingUntilOpened)
{
    StderrCapture cap;
    EXPECT_FALSE(Tav::SysLogger::Log("a/b.cc", 1, "f()", LOG_ERR, "lost %d", 1));
    EXPECT_FALSE(Tav::SysLogger::Log(LOG_ERR, "lost %d", 2));
    EXPECT_FALSE(SYSLOGGER_LOG(LOG_EMERG, "lost"));
    EXPECT_EQ(cap.Take(), "");
}

TEST_F(SysLogger, DecoratesLinesOnStandardError)
{
    // One decoration row: a label for the trace, the three switches, the file path passed as
    // location, the priority and the exact line expected on standard error.
    struct Case
    {
        const char* what;
        bool priorities, location, function;
        std::string file;
        int priority;
        const char* expected;
    };
    const std::string fn = "int main(int, char **)";
    // Lines are built as identity, ": ", tag, message, " (function)", " {base:line}", newline. The
    // base name is the text after the last '/', so "a/b/" gives an empty name. Priority 14 has no
    // tag but keeps the tag's separating blank, leaving two blanks after the colon. With
    // priorities off only one blank remains.
    const Case cases[] = {
        {"defaults", true, true, false, "src/x/TavSocket.cc", LOG_ERR,
         "tavtest: [E] Connect failed 7 {TavSocket.cc:375}\n"},
        {"function too", true, true, true, "src/x/TavSocket.cc", LOG_ERR,
         "tavtest: [E] Connect failed 7 (int main(int, char **)) {TavSocket.cc:375}\n"},
        {"only function", false, false, true, "a/b/c", LOG_INFO,
         "tavtest: Connect failed 7 (int main(int, char **))\n"},
        {"bare", false, false, false, "a/b/c", LOG_ERR, "tavtest: Connect failed 7\n"},
        {"base name c", true, true, false, "a/b/c", LOG_DEBUG,
         "tavtest: [D] Connect failed 7 {c:375}\n"},
        {"no slash", true, true, false, "plain.cc", LOG_WARNING,
         "tavtest: [W] Connect failed 7 {plain.cc:375}\n"},
        {"trailing slash", true, true, false, "a/b/", LOG_NOTICE,
         "tavtest: [N] Connect failed 7 {:375}\n"},
        {"no tag", true, true, false, "a/b/c", 14, "tavtest:  Connect failed 7 {c:375}\n"},
    };
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    // Raised to 14 so the tagless priority-14 row is not dropped; priorities numbered above the
    // minimum are filtered out.
    Tav::SysLogger::MinimumPriority(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tav::SysLogger::ShowPriorities(c.priorities);
        Tav::SysLogger::ShowFileLocation(c.location);
        Tav::SysLogger::ShowFunction(c.function);
        // A fresh capture per row, so Take holds only that row's line.
        StderrCapture cap;
        EXPECT_TRUE(Tav::SysLogger::Log(c.file, 375, fn, c.priority, "Connect failed %d", 7));
        EXPECT_EQ(cap.Take(), c.expected);
    }
}

TEST_F(SysLogger, TagsEveryPriority)
{
    const char* tags[] = {"[M]", "[A]", "[C]", "[E]", "[W]", "[N]", "[I]", "[D]"};
    // Tags are indexed by syslog priority 0 to 7; any number outside that range gives an empty
    // tag.
    for (int p = 0; p < 8; ++p) EXPECT_EQ(Tav::SysLogger::PriorityTag(p), tags[p]);
    EXPECT_EQ(Tav::SysLogger::PriorityTag(8), "");
    EXPECT_EQ(Tav::SysLogger::PriorityTag(-1), "");

    const char* names[] = {"emergency", "alert",  "critical", "error",
                           "warning",   "notice", "info",     "debug"};
    for (int p = 0; p < 8; ++p) EXPECT_EQ(Tav::SysLogger::PriorityValue(names[p]), p);
    // Unknown names, including wrong case, map to 7, the debug priority.
    EXPECT_EQ(Tav::SysLogger::PriorityValue("verbose"), 7);
    EXPECT_EQ(Tav::SysLogger::PriorityValue("Error"), 7);
}

TEST_F(SysLogger, NewlineAndLocationFollowTheCallersText)
{
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    StderrCapture cap;
    // Taken from __LINE__ so the expected location follows the macro call if lines move.
    const int line = __LINE__ + 1;
    // The caller's trailing newline is kept inside the message, and the location is appended after
    // it rather than before.
    EXPECT_TRUE(SYSLOGGER_LOG(LOG_ERR, "Connect failed\n"));
    EXPECT_EQ(cap.Take(),
              "tavtest: [E] Connect failed\n {TavSysLoggerTest.cc:" + std::to_string(line) + "}\n");
}

TEST_F(SysLogger, MacroPassesPrettyFunction)
{
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    Tav::SysLogger::ShowFileLocation(false);
    Tav::SysLogger::ShowFunction(true);
    StderrCapture cap;
    SYSLOGGER_LOG(LOG_INFO, "inside");
    // The macro passes __PRETTY_FUNCTION__, so the expectation uses this test body's own value
    // instead of a hard-coded signature.
    EXPECT_EQ(cap.Take(), std::string("tavtest: [I] inside (") + __PRETTY_FUNCTION__ + ")\n");
}

// A '%' in the file name or function text stays literal; the caller's own
// conversions, %m included, are expanded.
TEST_F(SysLogger, DecorationsAreNeverConversions)
{
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    Tav::SysLogger::ShowFunction(true);
    StderrCapture cap;
    // Set just before the call so %m expands to this error's text. Only the caller's format is
    // expanded, so '%' in the base name and function text is printed as is.
    errno = ENOENT;
    EXPECT_TRUE(
        Tav::SysLogger::Log("dir/100%s.cc", 9, "void F(%n%s)", LOG_ERR, "open: %m, %d%%", 50));
    EXPECT_EQ(cap.Take(),
              "tavtest: [E] open: No such file or directory, 50% (void F(%n%s)) {100%s.cc:9}\n");
}

TEST_F(SysLogger, UndecoratedLogOnlyTags)
{
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    Tav::SysLogger::ShowFunction(true);
    StderrCapture cap;
    // The plain overload has no file or function, so even with ShowFunction on, only the tag is
    // added.
    EXPECT_TRUE(Tav::SysLogger::Log(LOG_WARNING, "plain %s %d", "text", 3));
    EXPECT_EQ(cap.Take(), "tavtest: [W] plain text 3\n");
}

TEST_F(SysLogger, MinimumPriorityDropsHigherNumbers)
{
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, LOG_USER));
    // With no argument MinimumPriority reads the minimum; with one it sets it and returns the
    // result. Unlike PriorityValue, an unknown name ("Info", "verbose") leaves the minimum
    // unchanged and returns it, 6 here.
    EXPECT_EQ(Tav::SysLogger::MinimumPriority(), 7);
    EXPECT_EQ(Tav::SysLogger::MinimumPriority("info"), 6);
    EXPECT_EQ(Tav::SysLogger::MinimumPriority(), 6);
    EXPECT_EQ(Tav::SysLogger::MinimumPriority("Info"), 6);
    EXPECT_EQ(Tav::SysLogger::MinimumPriority("verbose"), 6);
    {
        StderrCapture cap;
        // A message dropped by the minimum still returns true; only a closed logger makes Log
        // return false.
        EXPECT_TRUE(Tav::SysLogger::Log("f.cc", 1, "", LOG_DEBUG, "dropped"));
        EXPECT_TRUE(Tav::SysLogger::Log(14, "dropped too"));
        EXPECT_TRUE(Tav::SysLogger::Log("f.cc", 2, "", LOG_INFO, "kept"));
        EXPECT_EQ(cap.Take(), "tavtest: [I] kept {f.cc:2}\n");
    }
    EXPECT_EQ(Tav::SysLogger::MinimumPriority(LOG_ERR), LOG_ERR);
    EXPECT_EQ(Tav::SysLogger::MinimumPriority("debug"), 7);
}

TEST_F(SysLogger, SwitchesReportWhatTheySet)
{
    // Each getter reports the Reset defaults; each setter returns the value now in force.
    EXPECT_TRUE(Tav::SysLogger::ShowPriorities());
    EXPECT_TRUE(Tav::SysLogger::ShowFileLocation());
    EXPECT_FALSE(Tav::SysLogger::ShowFunction());
    EXPECT_FALSE(Tav::SysLogger::ShowPriorities(false));
    EXPECT_FALSE(Tav::SysLogger::ShowPriorities());
    EXPECT_FALSE(Tav::SysLogger::ShowFileLocation(false));
    EXPECT_FALSE(Tav::SysLogger::ShowFileLocation());
    EXPECT_TRUE(Tav::SysLogger::ShowFunction(true));
    EXPECT_TRUE(Tav::SysLogger::ShowFunction());
    // Switches and minimum priority survive Close and Open.
    Tav::SysLogger::MinimumPriority(3);
    // Open and Close with the switches and minimum already set show that neither call resets them.
    ASSERT_TRUE(Tav::SysLogger::Open("tavtest", 0, LOG_USER));
    Tav::SysLogger::Close();
    EXPECT_FALSE(Tav::SysLogger::ShowPriorities());
    EXPECT_TRUE(Tav::SysLogger::ShowFunction());
    EXPECT_EQ(Tav::SysLogger::MinimumPriority(), 3);
}

TEST_F(SysLogger, OpenRefusesUnknownFacilitiesAndOptions)
{
    struct Case
    {
        int options;
        int facility;
    };
    // Refused: options with LOG_ODELAY or bits beyond those accepted, and facilities outside the
    // eleven accepted. That covers kern, mail, a value off the multiple-of-8 grid, a facility with
    // priority bits added, and one past LOG_LOCAL7. After each refusal Log returning false
    // confirms the logger stayed closed.
    const Case refused[] = {
        {LOG_ODELAY, LOG_USER}, {LOG_PERROR | LOG_ODELAY, LOG_USER}, {0x40, LOG_USER},
        {LOG_PERROR, 0},   // kern
        {LOG_PERROR, 16},  // mail
        {LOG_PERROR, 7},        {LOG_PERROR, LOG_USER | LOG_INFO},   {LOG_PERROR, LOG_LOCAL7 + 8},
    };
    StderrCapture cap;
    for (const Case& c : refused) {
        EXPECT_FALSE(Tav::SysLogger::Open("tavtest", c.options, c.facility))
            << c.options << " " << c.facility;
        EXPECT_FALSE(Tav::SysLogger::Log(LOG_ERR, "still closed"));
    }
    // Names must match exactly in lowercase, so "User", "local8" and the empty name are refused.
    for (const char* name : {"mail", "kern", "User", "local8", ""}) {
        EXPECT_FALSE(Tav::SysLogger::Open("tavtest", LOG_PERROR, std::string(name))) << name;
        EXPECT_FALSE(Tav::SysLogger::Log(LOG_ERR, "still closed"));
    }
    EXPECT_EQ(cap.Take(), "");
}

TEST_F(SysLogger, OpenAcceptsTheElevenFacilities)
{
    const int numbers[] = {LOG_USER,   LOG_AUTH,   LOG_DAEMON, LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2,
                           LOG_LOCAL3, LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
    // Pinning the numeric values checks the platform constants match the numbers Open is given
    // here; Close returns true after each successful Open.
    const int expected[] = {8, 32, 24, 128, 136, 144, 152, 160, 168, 176, 184};
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(numbers[i], expected[i]);
        EXPECT_TRUE(Tav::SysLogger::Open("tavtest", 0x3b, expected[i])) << expected[i];
        EXPECT_TRUE(Tav::SysLogger::Close());
    }
    for (const char* name : {"user", "auth", "daemon", "local0", "local1", "local2", "local3",
                             "local4", "local5", "local6", "local7"}) {
        EXPECT_TRUE(Tav::SysLogger::Open("tavtest", LOG_PERROR, std::string(name))) << name;
        EXPECT_TRUE(Tav::SysLogger::Close());
    }
}

TEST_F(SysLogger, SecondOpenKeepsTheFirst)
{
    ASSERT_TRUE(Tav::SysLogger::Open("first", LOG_PERROR, LOG_USER));
    // While open, a second Open fails by number or by name and keeps the first identity, as the
    // next line shows.
    EXPECT_FALSE(Tav::SysLogger::Open("second", LOG_PERROR, LOG_DAEMON));
    EXPECT_FALSE(Tav::SysLogger::Open("second", LOG_PERROR, "user"));
    {
        StderrCapture cap;
        Tav::SysLogger::Log(LOG_ERR, "one");
        EXPECT_EQ(cap.Take(), "first: [E] one\n");
    }
    EXPECT_TRUE(Tav::SysLogger::Close());
    {
        StderrCapture cap;
        EXPECT_FALSE(Tav::SysLogger::Log(LOG_ERR, "closed"));
        EXPECT_EQ(cap.Take(), "");
    }
    // After Close, Open succeeds again and the new identity takes over.
    ASSERT_TRUE(Tav::SysLogger::Open("second", LOG_PERROR, "local0"));
    StderrCapture cap;
    Tav::SysLogger::Log(LOG_ERR, "two");
    EXPECT_EQ(cap.Take(), "second: [E] two\n");
}

// The system log refers to the logger's own copy of the identity.
TEST_F(SysLogger, KeepsItsOwnCopyOfTheIdentity)
{
    char ident[] = "copied";
    ASSERT_TRUE(Tav::SysLogger::Open(ident, LOG_PERROR, LOG_USER));
    std::strcpy(ident, "XXXXX");
    StderrCapture cap;
    Tav::SysLogger::Log(LOG_ERR, "hello");
    EXPECT_EQ(cap.Take(), "copied: [E] hello\n");
}

// A null identity is handed on as null: the system log then goes on with
// the identity it had, the logger's stored copy, which must still be alive.
TEST_F(SysLogger, NullIdentityKeepsTheStoredOne)
{
    ASSERT_TRUE(Tav::SysLogger::Open("stored", LOG_PERROR, LOG_USER));
    // Closing first is needed because an Open on an open logger is refused.
    Tav::SysLogger::Close();
    ASSERT_TRUE(Tav::SysLogger::Open(nullptr, LOG_PERROR, LOG_USER));
    StderrCapture cap;
    Tav::SysLogger::Log(LOG_ERR, "anonymous");
    EXPECT_EQ(cap.Take(), "stored: [E] anonymous\n");
}

}  // namespace
