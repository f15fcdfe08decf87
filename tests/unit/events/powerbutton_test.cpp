// SPDX-License-Identifier: MIT
#include "unitctl/events/powerbutton.h"
#include "unitctl/events/waitpoll.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

timespec at(time_t seconds, long nanoseconds) { return {seconds, nanoseconds}; }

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
