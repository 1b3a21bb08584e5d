#include <gtest/gtest.h>

#include <string>

#include "TavPiKelvoSimRateLimiter.hh"

using Tav::Ipv4Address;
using Tav::Pi::Kelvo::SimRateLimiter;

TEST(SimRateLimiter, AllowsTheLimitPerSenderAndMinute)
{
    SimRateLimiter limiter(3);
    const Ipv4Address a(std::string("10.1.1.1"));
    const Ipv4Address b(std::string("10.1.1.2"));
    EXPECT_TRUE(limiter.Allow(a, 0));
    EXPECT_TRUE(limiter.Allow(a, 100));
    EXPECT_TRUE(limiter.Allow(a, 200));
    EXPECT_FALSE(limiter.Allow(a, 300));
    EXPECT_FALSE(limiter.Allow(a, 59999));
    // Another sender has its own count.
    EXPECT_TRUE(limiter.Allow(b, 300));
    // A minute after the first event the count starts again.
    EXPECT_TRUE(limiter.Allow(a, 60000));
    EXPECT_TRUE(limiter.Allow(a, 60001));
    EXPECT_TRUE(limiter.Allow(a, 60002));
    EXPECT_FALSE(limiter.Allow(a, 60003));
}

TEST(SimRateLimiter, AFullTableRefusesNewSendersUntilWindowsEnd)
{
    SimRateLimiter limiter(5, 2);
    const Ipv4Address a(std::string("192.0.2.1"));
    const Ipv4Address b(std::string("192.0.2.2"));
    const Ipv4Address c(std::string("192.0.2.3"));
    EXPECT_TRUE(limiter.Allow(a, 0));
    EXPECT_TRUE(limiter.Allow(b, 30000));
    EXPECT_FALSE(limiter.Allow(c, 40000));
    EXPECT_TRUE(limiter.Allow(a, 40000));  // known senders go on
    // a's window has ended: its place goes to c.
    EXPECT_TRUE(limiter.Allow(c, 60000));
    EXPECT_TRUE(limiter.Allow(b, 60000));
}
