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

// A key driver that never runs dry while the button is down wakes the watch
// at once, every time, never letting a poll time out; its idle ticks keep
// their pace by the clock all the same, so the hold ends the watch while the
// codes still come.
TEST_P(PowerButton, AStreamOfOtherCodesWithNoGapDoesNotHoldOffTheDeadline)
{
    setState("keyb.schedule", "200:4 300:5*");
    auto started = Clock::now();
    auto process = startWatching();
    ASSERT_TRUE(process->endsWithin(LIMIT)) << "the stream of codes held the deadline off";
    EXPECT_GE(secondsSince(started), 1.2);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
    EXPECT_EQ(count("keyb", "read 0x05 and on without end"), 1u);
}

// The wall clock is set at boot, from the network or from a real-time clock,
// perhaps while the button is down: the hold is timed on the monotonic clock.
TEST_P(PowerButton, SettingTheWallClockNeitherEndsAShortPressNorDelaysAHold)
{
    // A press of half a second, then one held: the wall clock is set an
    // hour on during the first and an hour back during the second (if the
    // test comes late, a set falls outside a press and shows less, but no
    // outcome changes).
    setState("keyb.schedule", "100:4 600:20 1600:4");
    auto process = startWatching();
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x04"));
    setState("clock.wall", "3600");
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x04", 2)) << "the short press ended the watch";
    setState("clock.wall", "-3600");
    ASSERT_TRUE(process->endsWithin(LIMIT));
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, GetParam().powerOff);
    EXPECT_EQ(count("keyb", "read 0x14"), 1u);
}

// The first battery service comes after 1.1 s of idle ticks and lasts most
// of a second; the key driver reports the codes at set times on the tool's
// own clock, so the press comes before the service and its second ends
// during it whatever the machine's load. (The table of holds across a
// service is in the unit tests, in virtual time.)
class GadgetWaitButton : public EventTest {
protected:
    void SetUp() override
    {
        setGadget("0\n");
        setState("mirelio.power_status", "0x4");
    }
};

TEST_F(GadgetWaitButton, AHoldThroughABatteryServiceEndsTheWaitAtItsEnd)
{
    setState("keyb.schedule", "600:4");
    auto process = start({"usbconnect"});
    ASSERT_TRUE(process->endsWithin(LIMIT));
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count("watchdog", "open"), 1u);
}

// A short press whose release came during the service ends the press.
TEST_F(GadgetWaitButton, AReleaseDuringABatteryServiceEndsThePress)
{
    setState("keyb.schedule", "1000:4 1250:20");
    auto process = start({"usbconnect"});
    ASSERT_TRUE(waitForTraffic("keyb", "read 0x14"));
    EXPECT_FALSE(process->endsWithin(1500ms));
    EXPECT_GE(count("watchdog", "open"), 1u);
}
