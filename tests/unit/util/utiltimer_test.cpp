// SPDX-License-Identifier: MIT
#include "util/utiltimer.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>
#include <regex>

// Checks the timer helpers at their edges: tick arithmetic, timeout expiry, splitting of sleep
// spans and the printed time. Tick and expiry cases pass in fixed times, so wraparound is tested
// without waiting. Other tests read the running clock and therefore check only bounds or format.
TEST(Tick, CountsMillisecondsFromItsEpochModulo2To32)
{
    EXPECT_EQ(TickAt(TICK_EPOCH, 0), 0u);
    EXPECT_EQ(TickAt(TICK_EPOCH + 1, 999999), 1999u);
    EXPECT_EQ(TickAt(TICK_EPOCH - 1, 0), 0u - 1000u);
    // 2^32 ms after the epoch the tick is back at 0.
    EXPECT_EQ(TickAt(TICK_EPOCH + 4294967, 296000), 0u);
}

TEST(Timeout, ExpiresStrictlyAfterItsDurationAcrossTheWrap)
{
    struct Case {
        uint32_t start, duration, now;
        int expired;
        uint32_t left;  // a wait of this long reaches the expiry
    };
    // Expiry needs elapsed > duration, so left is duration - elapsed + 1 until then. From
    // 0xFFFFFF00 to 0x10, unsigned subtraction gives 272 elapsed: duration 272 still has 1 ms
    // left, 271 has expired.
    const Case cases[] = {
        {1000, 500, 1500, 0, 1},
        {1000, 500, 1501, 1, 0},
        {1000, 500, 1000, 0, 501},
        {1000, 0, 1000, 0, 1},
        {1000, 0, 1001, 1, 0},
        {0xFFFFFF00, 272, 0x00000010, 0, 1},
        {0xFFFFFF00, 271, 0x00000010, 1, 0},
    };
    for (const Case& c : cases) {
        TimeoutRecord record{c.start, c.duration};
        EXPECT_EQ(IsTimeoutAt(&record, c.now), c.expired) << c.start << " + " << c.duration << " at " << c.now;
        EXPECT_EQ(TimeLeftAt(&record, c.now), c.left) << c.start << " + " << c.duration << " at " << c.now;
        if (c.left > 0) {
            EXPECT_EQ(IsTimeoutAt(&record, c.now + c.left), 1);
        }
    }
}

TEST(Timeout, StartsAtTheCurrentTick)
{
    TimeoutRecord record{};
    uint32_t before = GetTickCount();
    StartTimeout(&record, 500);
    EXPECT_EQ(record.duration, 500u);
    // Unsigned subtraction survives a tick wrap, and a start earlier than before would give a huge
    // difference and fail.
    EXPECT_LE(record.start - before, 1000u);
    EXPECT_EQ(IsTimeout(&record), 0);
}

TEST(Sleep, SplitsIntoSecondsAndMicroseconds)
{
    struct Case {
        SleepSpan span;
        long seconds, micros;
    };
    const Case cases[] = {
        {MilSpan(1500), 1, 500000},    {MilSpan(0), 0, 0},
        {MilSpan(999), 0, 999000},     {UsecSpan(2500000), 2, 500000},
        {UsecSpan(999999), 0, 999999}, {UsecSpan(0xFFFFFFFF), 4294, 967295},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.span.seconds, c.seconds);
        EXPECT_EQ(c.span.microseconds, c.micros);
    }
    EXPECT_EQ(WaitMil(0), 0);
    EXPECT_EQ(WaitUsec(0), 0);
}

TEST(ShowTime, PrintsMicrosecondsWithoutLeadingZeros)
{
    for (int i = 0; i < 20; ++i) {
        std::string line = testsupport::captured([] { ShowTime(); }).out;
        // The fraction is an unpadded microsecond count: 12 s and 5 us must print as 12.5, not
        // 12.000005.
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+\\.(0|[1-9][0-9]{0,5})\n"))) << line;
    }
}
