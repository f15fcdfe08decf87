// SPDX-License-Identifier: MIT
#include "unitctl/events/powerbutton.h"
#include "unitctl/events/waitpoll.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace {

timespec at(time_t seconds, long nanoseconds) { return {seconds, nanoseconds}; }

// The monotonic clock `ms` milliseconds from now (negative: before).
timespec fromNow(long ms)
{
    constexpr long NS_PER_S = 1000000000;
    timespec t = monotonicNow();
    long ns = t.tv_nsec + ms % 1000 * 1000000;
    t.tv_sec += ms / 1000 + (ns < 0 ? -1 : ns >= NS_PER_S ? 1 : 0);
    t.tv_nsec = (ns % NS_PER_S + NS_PER_S) % NS_PER_S;
    return t;
}

}  // namespace

TEST(PollReport, ErrorAndHangUpBitsWinOverInput)
{
    struct Case {
        short revents;
        PollReport report;
    };
    const Case cases[] = {
        {0, PollReport::Quiet},        {POLLIN, PollReport::Input},
        {POLLERR, PollReport::Error},  {POLLIN | POLLERR, PollReport::Error},
        {POLLHUP, PollReport::Error},  {POLLIN | POLLHUP, PollReport::Error},
        {POLLNVAL, PollReport::Error}, {POLLOUT, PollReport::Quiet},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pollReport(c.revents), c.report) << "revents " << c.revents;
}

TEST(ButtonHold, APressHeldStrictlyPastOneSecondIsAHold)
{
    ButtonHold hold = {};
    EXPECT_FALSE(buttonHeldPast(&hold, at(1000, 0)));
    buttonKey(&hold, KEY_POWER_PRESSED, at(100, 500000000));
    struct Case {
        timespec now;
        bool held;
    };
    const Case cases[] = {
        {at(100, 999999999), false}, {at(101, 499999999), false}, {at(101, 500000000), false},
        {at(101, 500000001), true},  {at(102, 0), true},          {at(99, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buttonHeldPast(&hold, c.now), c.held) << c.now.tv_sec << "." << c.now.tv_nsec;
}

// The wait looks at the hold on its idle ticks; a release read between two
// of them, or after a battery service, must not undo a second already held.
TEST(ButtonHold, AReleaseReadPastTheDeadlineStillCountsAsAHold)
{
    struct Case {
        timespec release;
        bool held;
    };
    const Case cases[] = {
        {at(100, 900000000), false}, {at(101, 0), false}, {at(101, 1), true}, {at(101, 500000000), true}};
    for (const Case& c : cases) {
        ButtonHold hold = {};
        buttonKey(&hold, KEY_POWER_PRESSED, at(100, 0));
        buttonKey(&hold, KEY_POWER_RELEASED, c.release);
        EXPECT_EQ(buttonHeldPast(&hold, at(200, 0)), c.held) << c.release.tv_sec << "." << c.release.tv_nsec;
        // Neither another press nor another release takes it back.
        buttonKey(&hold, KEY_POWER_PRESSED, at(200, 0));
        buttonKey(&hold, KEY_POWER_RELEASED, at(200, 1));
        EXPECT_EQ(buttonHeldPast(&hold, at(200, 2)), c.held);
    }
}

TEST(ButtonHold, CodesStartRestartCancelOrChangeNothing)
{
    ButtonHold hold = {};
    buttonKey(&hold, KEY_POWER_PRESSED, at(100, 0));
    // Any other code leaves the hold running.
    for (int code : {0, 3, 5, 19, 21, 0x84, 0xFF})
        buttonKey(&hold, static_cast<uint8_t>(code), at(100, 500000000));
    EXPECT_TRUE(buttonHeldPast(&hold, at(101, 1)));
    // A second press sets the deadline anew.
    buttonKey(&hold, KEY_POWER_PRESSED, at(100, 600000000));
    EXPECT_FALSE(buttonHeldPast(&hold, at(101, 500000000)));
    EXPECT_TRUE(buttonHeldPast(&hold, at(101, 600000001)));
    buttonKey(&hold, KEY_POWER_RELEASED, at(100, 700000000));
    EXPECT_FALSE(buttonHeldPast(&hold, at(200, 0)));
    // A release without a press, and other codes without a press, start nothing.
    ButtonHold idle = {};
    buttonKey(&idle, KEY_POWER_RELEASED, at(100, 0));
    buttonKey(&idle, 5, at(100, 0));
    EXPECT_FALSE(buttonHeldPast(&idle, at(200, 0)));
}

TEST(ButtonHold, NanosecondsBeyondASecondCarryIntoTheDeadline)
{
    ButtonHold hold = {};
    buttonKey(&hold, KEY_POWER_PRESSED, at(100, 1200000000));
    EXPECT_EQ(hold.deadline.tv_sec, 102);
    EXPECT_EQ(hold.deadline.tv_nsec, 200000000);
}

// Codes that queued while the wait was busy elsewhere (a battery service):
// when each came is not known, so a release counts from the moment the
// device was last watched and a press from now. A pipe stands in for the
// key device.
TEST(ButtonCatchUp, QueuedCodesCountAtTheTimesLeastLikelyToMakeAHold)
{
    struct Case {
        const char* what;
        long watchedMs;  // when the device was last watched, from now
        std::vector<uint8_t> queued;
        bool pressed;
        bool heldNow;
        size_t left;  // codes still queued after
    };
    // The button went down 1.5 s ago: its second ended 0.5 s ago.
    const Case cases[] = {
        {"release queued since before the deadline", -1000, {KEY_POWER_RELEASED}, false, false, 0},
        {"release queued since after the deadline", -200, {KEY_POWER_RELEASED}, false, true, 0},
        {"other codes only", -1000, {5, 0x84}, true, true, 0},
        {"a second press then its release", -1000, {KEY_POWER_PRESSED, KEY_POWER_RELEASED}, false, false, 0},
        {"a press after the release is left to the wait",
         -1000,
         {KEY_POWER_RELEASED, KEY_POWER_PRESSED, 5},
         false,
         false,
         2},
        {"a second press restarts the second from now", -1000, {KEY_POWER_PRESSED}, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int key[2];
        ASSERT_EQ(pipe(key), 0);
        ASSERT_EQ(write(key[1], c.queued.data(), c.queued.size()), static_cast<ssize_t>(c.queued.size()));
        ButtonHold hold = {};
        buttonKey(&hold, KEY_POWER_PRESSED, fromNow(-1500));
        buttonCatchUp(&hold, key[0], fromNow(c.watchedMs));
        EXPECT_EQ(hold.pressed, c.pressed);
        EXPECT_EQ(buttonHeld(&hold), c.heldNow);
        std::vector<uint8_t> rest(8);
        close(key[1]);
        EXPECT_EQ(read(key[0], rest.data(), rest.size()), static_cast<ssize_t>(c.left));
        close(key[0]);
    }
}

TEST(ButtonCatchUp, ReadsNothingWhileTheButtonIsUp)
{
    int key[2];
    ASSERT_EQ(pipe(key), 0);
    const uint8_t press = KEY_POWER_PRESSED;
    ASSERT_EQ(write(key[1], &press, 1), 1);
    ButtonHold hold = {};
    buttonCatchUp(&hold, key[0], fromNow(-1000));
    EXPECT_FALSE(hold.pressed);
    pollfd entry = {key[0], POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 1);
    close(key[0]);
    close(key[1]);
}
