// SPDX-License-Identifier: MIT
// The power button as both waits watch it: "poweroff" alone, and the USB
// gadget wait with its other duties.
#include "tests/support/event_fixture.h"
#include "unitctl/exitstatus.h"

using testsupport::EventTest;
using testsupport::Process;
using testsupport::Result;
using namespace std::chrono_literals;

namespace {

struct Watch {
    const char* command;
    const char* powerOff;     // what a held button prints
    const char* deviceError;  // what a key device error prints
};

void PrintTo(const Watch& watch, std::ostream* os) { *os << watch.command; }

const Watch WATCHES[] = {
    {"poweroff", "power off\n", "error on /dev/keyb\n"},
    {"usbconnect", "", "Error on /dev/keyb\n"},
};

}  // namespace

class PowerButton : public EventTest, public testing::WithParamInterface<Watch> {
protected:
    void SetUp() override
    {
        setGadget("0\n");
        // USB line in use: no flat-battery end while the button is watched.
        setState("mirelio.power_status", "0x4");
    }

    std::unique_ptr<Process> startWatching() const
    {
        auto process = start({GetParam().command});
        EXPECT_TRUE(waitForTraffic("keyb", "open"));
        return process;
    }
};

INSTANTIATE_TEST_SUITE_P(Watches, PowerButton, testing::ValuesIn(WATCHES),
                         [](const testing::TestParamInfo<Watch>& param) { return std::string(param.param.command); });

TEST_P(PowerButton, AButtonHeldForASecondEndsTheWatch)
{
    auto process = startWatching();
    auto pressed = Clock::now();
    pressKeys({4});
    ASSERT_TRUE(process->endsWithin(LIMIT));
    EXPECT_GE(secondsSince(pressed), 1.0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
    EXPECT_EQ(r.err, "");
}

TEST_P(PowerButton, ReleaseCancelsOtherCodesDoNothingAndASecondPressRestarts)
{
    auto process = startWatching();
    pressKeys({4, 20, 5, 0x84});
    EXPECT_FALSE(process->endsWithin(1500ms));
    pressKeys({4});
    EXPECT_FALSE(process->endsWithin(300ms));
    // A code after a press does not cancel it; the press before it restarts the second.
    auto again = Clock::now();
    pressKeys({4, 5});
    ASSERT_TRUE(process->endsWithin(LIMIT));
    EXPECT_GE(secondsSince(again), 1.0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
    // Both codes 5 were read (the sender logs after its write, so a read may
    // come before its send in the log).
    EXPECT_EQ(count("keyb", "read 0x05"), 2u);
}

TEST_P(PowerButton, AKeyDeviceThatHangsUpIsAnError)
{
    setState("keyb.hangup", "1");
    auto process = startWatching();
    pressKeys({});
    ASSERT_TRUE(process->endsWithin(LIMIT));
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_DEVICE_ERROR);
    EXPECT_EQ(r.out, GetParam().deviceError);
}

TEST_P(PowerButton, AMissingKeyDeviceEndsTheProcessAtOnce)
{
    setState("absent./dev/keyb", "1");
    Result r = unitctl({GetParam().command});
    EXPECT_EQ(r.status, STATUS_FATAL);
    EXPECT_EQ(r.err, "Can't open keyb\n");
    EXPECT_EQ(r.out, "");
}

// Key codes that keep coming while the button is down wake the watch early,
// never letting a poll time out; its idle ticks keep their pace by the clock
// all the same, so the hold ends the watch while the codes still come.
TEST_P(PowerButton, AStreamOfOtherCodesDoesNotHoldOffTheDeadline)
{
    auto process = startWatching();
    auto pressed = Clock::now();
    pressKeys({4});
    const std::chrono::milliseconds gap(40);  // under the 100 ms of a poll
    bool ended = process->endsWithin(gap);
    for (; !ended && secondsSince(pressed) < 10; ended = process->endsWithin(gap))
        (void)sim::sendKeys(board(), {5});
    ASSERT_TRUE(ended) << "the stream of codes held the deadline off";
    EXPECT_GE(secondsSince(pressed), 1.0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
}

// The wall clock is set at boot, from the network or from a real-time clock,
// perhaps while the button is down: the hold is timed on the monotonic clock.
TEST_P(PowerButton, SettingTheWallClockNeitherEndsAShortPressNorDelaysAHold)
{
    auto process = startWatching();
    pressKeys({4});
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x04"));
    setState("clock.wall", "3600");
    ASSERT_FALSE(process->endsWithin(500ms));
    pressKeys({20});
    ASSERT_FALSE(process->endsWithin(1000ms));
    pressKeys({4});
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x04", 2));
    setState("clock.wall", "-3600");
    ASSERT_TRUE(process->endsWithin(LIMIT));
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
}

// The battery service holds the wait up for most of a second with the key
// device unread. The first service comes after 1.1 s of idle ticks.
class GadgetWaitButton : public EventTest {
protected:
    void SetUp() override
    {
        setGadget("0\n");
        setState("mirelio.power_status", "0x4");
    }

    // Starts the wait and presses the button 0.5 s into it, so that the
    // press is read before the first service and its second ends during it.
    std::unique_ptr<Process> startAndPressBeforeTheService()
    {
        auto process = start({"usbconnect"});
        EXPECT_TRUE(waitForTraffic("keyb", "open"));
        std::this_thread::sleep_for(500ms);
        pressKeys({4});
        EXPECT_TRUE(waitForTraffic("keyb", "read 0x04"));
        EXPECT_EQ(count("watchdog", "open"), 0u) << "the service came before the press was read";
        return process;
    }
};

TEST_F(GadgetWaitButton, AHoldThroughABatteryServiceEndsTheWaitAtItsEnd)
{
    auto process = startAndPressBeforeTheService();
    ASSERT_TRUE(process->endsWithin(LIMIT));
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count("watchdog", "open"), 1u);
}

// A short press whose release queued during the service: the release is
// read before the hold is tested, and counts from the service's start.
TEST_F(GadgetWaitButton, AReleaseQueuedDuringABatteryServiceEndsThePress)
{
    auto process = startAndPressBeforeTheService();
    ASSERT_TRUE(waitForTraffic("watchdog", "open"));
    pressKeys({20});
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x14"));
    EXPECT_FALSE(process->endsWithin(1500ms));
    EXPECT_GE(count("watchdog", "open"), 1u);
}
