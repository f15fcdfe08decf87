// SPDX-License-Identifier: MIT
// Virtual time of the simulated backend: the sleeps move the clock on at
// once, and only the sleeps.
#include "platform/sys.h"
#include "sim/clock.h"
#include "util/utiltimer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Widens the seconds to 64 bits before multiplying, so a 32-bit time_t can't overflow. {2, 5}
// gives 2000005.
int64_t microseconds(const timeval& tv) { return int64_t{tv.tv_sec} * 1000000 + tv.tv_usec; }

}  // namespace

TEST(VirtualTime, EverySleepOfTheSeamMovesTheClockByWhatItAskedFor)
{
    sim::VirtualTime on;
    timeval start{};
    ASSERT_EQ(sys::gettimeofday(&start, nullptr), 0);
    timespec monoStart{};
    ASSERT_EQ(sys::clock_gettime(CLOCK_MONOTONIC, &monoStart), 0);

    // 3600 s of sleeps: done at once or the test's own time-out ends it.
    EXPECT_EQ(WaitSec(3000), 0);
    EXPECT_EQ(WaitMil(599000), 0);
    timespec pause{0, 999999999};
    EXPECT_EQ(sys::nanosleep(&pause, nullptr), 0);
    EXPECT_EQ(sys::usleep(1), 0);
    // 3000 s + 599 s + 1 s + 1 us. An exact match works here because this counter holds nothing
    // but the sleeps; the clock readings below only get a lower bound.
    EXPECT_EQ(sim::sleptMicroseconds(), 3600000001);  // the nanosleep rounds up to whole microseconds

    timeval end{};
    ASSERT_EQ(sys::gettimeofday(&end, nullptr), 0);
    EXPECT_GE(microseconds(end) - microseconds(start), 3600000001);
    timespec monoEnd{};
    ASSERT_EQ(sys::clock_gettime(CLOCK_MONOTONIC, &monoEnd), 0);
    // Comparing whole seconds is enough: two times at least 3600 s apart differ by at least 3600
    // in tv_sec, whatever their nanoseconds.
    EXPECT_GE(monoEnd.tv_sec - monoStart.tv_sec, 3600);
}

TEST(VirtualTime, SelectOnDescriptorsAndBadRequestsAreLeftAlone)
{
    sim::VirtualTime on;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // One byte waiting makes the read end ready, so select returns 1 at once and the 5 s time-out
    // is not used up.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ends[0], &readable);
    timeval wait{5, 0};
    EXPECT_EQ(sys::select(ends[0] + 1, &readable, nullptr, nullptr, &wait), 1);
    close(ends[0]);
    close(ends[1]);

    timeval negative{-1, 0};
    EXPECT_EQ(sys::select(0, nullptr, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(errno, EINVAL);
    // One more than the largest valid tv_nsec, 999999999.
    timespec tooManyNs{0, 1000000000};
    EXPECT_EQ(sys::nanosleep(&tooManyNs, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Neither the select that found data nor the two rejected requests may count as sleep.
    EXPECT_EQ(sim::sleptMicroseconds(), 0);
}

TEST(VirtualTime, SwitchingOffGivesBackTheRealClock)
{
    timeval real{};
    ASSERT_EQ(sys::gettimeofday(&real, nullptr), 0);
    {
        // The block limits the life of this object; leaving it is what switches virtual time off.
        sim::VirtualTime on;
        EXPECT_EQ(WaitSec(86400), 0);
    }
    EXPECT_FALSE(sim::virtualTime());
    EXPECT_EQ(sim::sleptMicroseconds(), 0);
    timeval after{};
    ASSERT_EQ(sys::gettimeofday(&after, nullptr), 0);
    // The virtual day must be gone again: had it stayed in the clock, the difference would be at
    // least 86400 s.
    EXPECT_LT(microseconds(after) - microseconds(real), int64_t{86400} * 1000000);
}
