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
        setState("power_status", "0x4");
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
    EXPECT_EQ(traffic("keyb").back(), "read 0x05");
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
