// Tav::Descriptor on real pipes: ownership, duplication, closing and the
// log lines those produce, which reach standard error through LOG_PERROR
// and are captured there.
#include "TavDescriptor.hh"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "TavSysLogger.hh"
#include "TavTestSupport.hh"

namespace {

using Tav::Descriptor;
using TavTest::IsOpen;
using TavTest::LogCapture;
using TavTest::Pipe;

// Formats an expected log line with up to two numbers; b is used only by formats with a second %d,
// and output beyond 127 characters is cut.
std::string Line(const char* format, int a, int b = 0)
{
    char buf[128];
    snprintf(buf, sizeof(buf), format, a, b);
    return buf;
}

// Gives 0 when fstat fails; the tests compare inodes to tell which pipe a descriptor number refers
// to.
ino_t Inode(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A descriptor number that nothing holds.
int UnusedDescriptor()
{
    // Returns the first number from 900 to 999 that IsOpen reports closed, or -1 when every one is
    // in use.
    for (int fd = 900; fd < 1000; ++fd) {
        if (!IsOpen(fd)) {
            return fd;
        }
    }
    return -1;
}

TEST(Descriptor, ClosesAndLogsWhenDestroyed)
{
    Pipe p;
    const int fd = p.r;
    // The read end now belongs to the Descriptor under test, whose destruction must close it.
    p.r = -1;
    ASSERT_GE(fd, 0);
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    {
        Descriptor d(fd);
        EXPECT_EQ(static_cast<int>(d), fd);
    }
    EXPECT_FALSE(IsOpen(fd));
    std::string text = log.Text();
    // The " {" after the message starts the file-location suffix that SysLogger::Log appends, and
    // the next check finds the base name followed by ':' and the line.
    EXPECT_NE(text.find(Line("[D] Closed descriptor %d {", fd)), std::string::npos) << text;
    EXPECT_NE(text.find("TavDescriptor.cc:"), std::string::npos) << text;
}

TEST(Descriptor, CloseOfAClosedObjectIsFalseAndSilent)
{
    Pipe p;
    const int fd = p.r;
    p.r = -1;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor d(fd);
    EXPECT_TRUE(d.Close());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(static_cast<int>(d), -1);
    EXPECT_FALSE(d.Close());
    Descriptor never;
    EXPECT_FALSE(never.Close());
    std::string text = log.Text();
    // Matching the full prefix pins the first close line; the search from just past it checks that
    // neither failing Close added another.
    const std::string line = Line("test: [D] Closed descriptor %d {", fd);
    size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Closed descriptor", first + line.size()), std::string::npos) << text;
}

TEST(Descriptor, FailedCloseLogsAnErrorAndKeepsTheDescriptor)
{
    // A number nobody holds makes close() fail with EBADF without disturbing any real descriptor.
    int fd = UnusedDescriptor();
    ASSERT_GE(fd, 0);
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor d(fd);
    errno = 0;
    EXPECT_FALSE(d.Close());
    EXPECT_EQ(errno, EBADF);  // left as close() set it, despite the log call
    EXPECT_EQ(static_cast<int>(d), fd);
    // Detach hands the number back without closing it, so destruction adds no second error. It
    // returns true because d still held the number after the failed close.
    EXPECT_TRUE(d.Detach());
    std::string text = log.Text();
    EXPECT_NE(text.find(Line("[E] Failed to close descriptor %d {", fd)), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Closed descriptor"), std::string::npos) << text;
}

TEST(Descriptor, DetachHandsTheDescriptorBack)
{
    Pipe p;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    {
        Descriptor d(p.r);
        EXPECT_TRUE(d.Detach());
        // A second Detach finds nothing held and returns false; detaching writes no log line, as
        // the empty capture below confirms.
        EXPECT_FALSE(d.Detach());
        EXPECT_EQ(static_cast<int>(d), -1);
    }
    EXPECT_TRUE(IsOpen(p.r));
    EXPECT_EQ(log.Text(), "");
}

TEST(Descriptor, AttachClosesWhatItHeld)
{
    Pipe p;
    const int r = p.r;
    const int w = p.w;
    p.r = p.w = -1;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor d;
    EXPECT_TRUE(d.Attach(r));
    EXPECT_EQ(static_cast<int>(d), r);
    // Attaching a new number first closes the old one, so r is closed once w is held.
    EXPECT_TRUE(d.Attach(w));
    EXPECT_FALSE(IsOpen(r));
    // Attaching -1 still closes w, and returns false because nothing is held afterwards.
    EXPECT_FALSE(d.Attach(-1));
    EXPECT_FALSE(IsOpen(w));
    EXPECT_EQ(static_cast<int>(d), -1);
    std::string text = log.Text();
    EXPECT_NE(text.find(Line("[D] Closed descriptor %d {", r)), std::string::npos) << text;
    EXPECT_NE(text.find(Line("[D] Closed descriptor %d {", w)), std::string::npos) << text;
}

TEST(Descriptor, CopyHoldsADuplicateAndLogsIt)
{
    Pipe p;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor writer(p.w);
    p.w = -1;
    int copyFd;
    {
        Descriptor copy(writer);
        copyFd = copy;
        EXPECT_GE(copyFd, 0);
        EXPECT_NE(copyFd, static_cast<int>(writer));
        // Writing through the copy and reading from p.r shows that the duplicate refers to the
        // same pipe.
        ASSERT_EQ(write(copy, "x", 1), 1);
        char c = 0;
        ASSERT_EQ(read(p.r, &c, 1), 1);
        EXPECT_EQ(c, 'x');
    }
    EXPECT_FALSE(IsOpen(copyFd));
    // Destroying the copy closed only the duplicate; writer's own number stays open.
    EXPECT_TRUE(IsOpen(writer));
    std::string text = log.Text();
    EXPECT_NE(text.find(Line("[D] descriptor %d duped from %d {", copyFd, writer)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Line("[D] Closed descriptor %d {", copyFd)), std::string::npos) << text;
}

TEST(Descriptor, CopyOfAClosedObjectIsClosedAndStillLogged)
{
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor closed;
    Descriptor copy(closed);
    EXPECT_EQ(static_cast<int>(copy), -1);
    std::string text = log.Text();
    // Copying a closed object still logs a duplication line, with -1 on both sides.
    EXPECT_NE(text.find("[D] descriptor -1 duped from -1 {"), std::string::npos) << text;
}

TEST(Descriptor, AssignmentClosesThenDuplicates)
{
    Pipe a, b;
    const int oldTarget = b.r;
    b.r = -1;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor source(a.r);
    a.r = -1;
    Descriptor target(oldTarget);
    // Assignment closes the target's old number before duplicating source; the order check on the
    // log below confirms it.
    target = source;
    // The duplicate may reuse the number just freed; it is a's pipe now.
    int dupFd = target;
    EXPECT_GE(dupFd, 0);
    EXPECT_NE(dupFd, static_cast<int>(source));
    EXPECT_EQ(Inode(dupFd), Inode(source));
    EXPECT_NE(Inode(dupFd), Inode(b.w));

    Descriptor closed;
    // Assigning a closed object closes the held duplicate and leaves -1, without the duplication
    // line the copy constructor writes.
    target = closed;
    EXPECT_EQ(static_cast<int>(target), -1);
    EXPECT_FALSE(IsOpen(dupFd));

    std::string text = log.Text();
    size_t closedB = text.find(Line("[D] Closed descriptor %d {", oldTarget));
    size_t duped = text.find(Line("[D] descriptor %d duped from %d {", dupFd, source));
    EXPECT_NE(closedB, std::string::npos) << text;
    EXPECT_NE(duped, std::string::npos) << text;
    EXPECT_LT(closedB, duped);
    EXPECT_NE(text.find(Line("[D] Closed descriptor %d {", dupFd)), std::string::npos) << text;
    // A closed source is not duplicated.
    EXPECT_EQ(text.find("duped from -1"), std::string::npos) << text;
}

TEST(Descriptor, SelfAssignmentChangesNothing)
{
    Pipe p;
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    Descriptor d(p.r);
    Descriptor& same = d;
    // Self-assignment neither closes nor duplicates, so the number stays and the log stays empty.
    d = same;
    EXPECT_EQ(static_cast<int>(d), p.r);
    EXPECT_TRUE(IsOpen(p.r));
    // Detach keeps the destructor from closing p.r, which p still holds.
    EXPECT_TRUE(d.Detach());
    EXPECT_EQ(log.Text(), "");
}

TEST(Descriptor, SwitchesBlockingMode)
{
    Pipe p;
    Descriptor d(p.r);
    p.r = -1;
    EXPECT_TRUE(d.SetNonBlocking());
    EXPECT_NE(fcntl(d, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(d.SetBlocking());
    EXPECT_EQ(fcntl(d, F_GETFL) & O_NONBLOCK, 0);
    Descriptor closed;
    EXPECT_FALSE(closed.SetNonBlocking());
    EXPECT_FALSE(closed.SetBlocking());
}

TEST(Descriptor, ReadWouldBlockOnlyWithoutDataOnABlockingDescriptor)
{
    Pipe p;
    Descriptor reader(p.r);
    p.r = -1;
    EXPECT_TRUE(reader.ReadWouldBlock());
    ASSERT_EQ(write(p.w, "x", 1), 1);
    EXPECT_FALSE(reader.ReadWouldBlock());
    char c;
    ASSERT_EQ(read(reader, &c, 1), 1);
    EXPECT_TRUE(reader.ReadWouldBlock());
    ASSERT_TRUE(reader.SetNonBlocking());
    // In non-blocking mode a read returns at once even without data, so it is not reported as
    // blocking.
    EXPECT_FALSE(reader.ReadWouldBlock());
    ASSERT_TRUE(reader.SetBlocking());
    close(p.w);
    p.w = -1;
    EXPECT_FALSE(reader.ReadWouldBlock());  // end of file: a read returns at once

    Descriptor closed;
    EXPECT_FALSE(closed.ReadWouldBlock());
}

// Bytes of an fd_set filled with a pattern, to see that nothing touched it.
fd_set PatternSet()
{
    fd_set set;
    memset(&set, 0xA5, sizeof(set));
    return set;
}

TEST(Descriptor, FdSetHelpers)
{
    Pipe p;
    Descriptor d(p.r);
    p.r = -1;
    fd_set set;
    FD_ZERO(&set);
    EXPECT_FALSE(d.FdIsSet(set));
    EXPECT_TRUE(d.FdSet(set));
    EXPECT_TRUE(FD_ISSET(static_cast<int>(d), &set));
    EXPECT_TRUE(d.FdIsSet(set));
    EXPECT_TRUE(d.FdClr(set));
    EXPECT_FALSE(FD_ISSET(static_cast<int>(d), &set));
    EXPECT_FALSE(d.FdIsSet(set));

    Descriptor closed;
    fd_set untouched = PatternSet();
    const fd_set pattern = PatternSet();
    EXPECT_FALSE(closed.FdSet(untouched));
    EXPECT_FALSE(closed.FdClr(untouched));
    EXPECT_FALSE(closed.FdIsSet(untouched));
    // Comparing against a second copy of the pattern proves that the helpers left every byte of
    // the set alone.
    EXPECT_EQ(memcmp(&untouched, &pattern, sizeof(fd_set)), 0);
}

// A descriptor numbered beyond what an fd_set holds.
TEST(Descriptor, DescriptorsBeyondFdSetSize)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int high = FD_SETSIZE + 100;
    // The soft limit must exceed high before dup2 can use that number; the test is skipped when
    // the hard limit forbids raising it.
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        limit.rlim_cur = high + 1;
        if (limit.rlim_max < limit.rlim_cur || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            GTEST_SKIP() << "cannot raise the descriptor limit above " << high;
        }
    }
    Pipe p;
    ASSERT_FALSE(IsOpen(high));
    // dup2 puts a second copy of the read end at the high number, so d owns a number past
    // FD_SETSIZE while p keeps its own ends.
    ASSERT_EQ(dup2(p.r, high), high);
    Descriptor d(high);

    fd_set set = PatternSet();
    const fd_set pattern = PatternSet();
    // All three fd_set helpers refuse a number past FD_SETSIZE and leave the set byte for byte
    // unchanged.
    EXPECT_FALSE(d.FdSet(set));
    EXPECT_FALSE(d.FdClr(set));
    EXPECT_FALSE(d.FdIsSet(set));
    EXPECT_EQ(memcmp(&set, &pattern, sizeof(fd_set)), 0);

    // ReadWouldBlock still answers at this number: blocking while the pipe is empty, not once a
    // byte is waiting.
    EXPECT_TRUE(d.ReadWouldBlock());
    ASSERT_EQ(write(p.w, "x", 1), 1);
    EXPECT_FALSE(d.ReadWouldBlock());
}

}  // namespace
