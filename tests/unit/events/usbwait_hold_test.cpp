// SPDX-License-Identifier: MIT
// The power button held across a battery service of the gadget wait, on a
// board whose key driver reports each code at a set time on the tool's own
// clock, in virtual time: the outcome depends on when the press and the
// release came, never on how the machine runs the test.
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/models/fuelgauge.h"
#include "tests/support/board_fixture.h"
#include "tests/support/capture.h"
#include "unitctl/battery/batteryicon.h"
#include "unitctl/battery/lioncharge.h"
#include "unitctl/events/powerbutton.h"
#include "unitctl/events/usbwait.h"
#include "unitctl/events/waitpoll.h"
#include "unitctl/exitstatus.h"
#include "util/utilmirel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The first service starts after eleven idle ticks of 100 ms from the key
// device's open, and lasts 0.9 s: nine gauge reads, each after 100 ms of
// line settling.
constexpr int SERVICE_MS = 1100;
// A wait that goes on is ended by the key driver going away.
constexpr int HANG_UP_MS = 6000;

struct Hold {
    const char* what;
    int pressMs;    // from the key device's open
    int releaseMs;  // 0: never released
    int32_t status;
};

void PrintTo(const Hold& hold, std::ostream* os) { *os << hold.what; }

const Hold HOLDS[] = {
    {"a short press released during the service", SERVICE_MS - 100, SERVICE_MS + 160, STATUS_DEVICE_ERROR},
    {"a press of 0.95 s released during the service", SERVICE_MS - 300, SERVICE_MS + 650, STATUS_DEVICE_ERROR},
    {"a hold of 1.05 s released during the service", SERVICE_MS - 300, SERVICE_MS + 750, STATUS_POWER_OFF},
    {"a hold of 1.2 s released during the service", SERVICE_MS - 500, SERVICE_MS + 700, STATUS_POWER_OFF},
    {"a hold of 1.5 s released during the service", SERVICE_MS - 900, SERVICE_MS + 600, STATUS_POWER_OFF},
    {"a press of 0.5 s that ends before the service", SERVICE_MS - 900, SERVICE_MS - 400, STATUS_DEVICE_ERROR},
    {"a hold of 1.05 s that ends before the service", SERVICE_MS - 1080, SERVICE_MS - 30, STATUS_POWER_OFF},
    {"a press and release both during the service", SERVICE_MS + 100, SERVICE_MS + 500, STATUS_DEVICE_ERROR},
    {"a press during the service held on after it", SERVICE_MS + 100, SERVICE_MS + 1400, STATUS_POWER_OFF},
    {"a press before the service never released", SERVICE_MS - 100, 0, STATUS_POWER_OFF},
};

}  // namespace

class HoldAcrossAService : public testsupport::BoardTest, public testing::WithParamInterface<Hold> {
protected:
    void SetUp() override
    {
        testsupport::writeFile(board().path(GADGET_CONNECTED), "0\n");
        // USB line in use: the cell is never taken as flat.
        setState("mirelio.power_status", "0x4");
        ASSERT_EQ(MirelOpenAtomic(), 0);
        batteryMonitorReset();
    }

    // Runs the gadget wait for a host's connection with these key events.
    testsupport::Output waitWith(const std::string& schedule, int32_t* status) const
    {
        setState("keyb.schedule", schedule);
        sim::VirtualTime time;
        return testsupport::captured(
            [&] { *status = wait_uevent_powroff("/devices/platform/at91_udc/gadget", "change", "connected", 252, 1); });
    }
};

INSTANTIATE_TEST_SUITE_P(Holds, HoldAcrossAService, testing::ValuesIn(HOLDS));

TEST_P(HoldAcrossAService, CountsFromWhenThePressAndTheReleaseCame)
{
    const Hold& hold = GetParam();
    std::string schedule = std::to_string(hold.pressMs) + ":4";
    if (hold.releaseMs != 0)
        schedule += " " + std::to_string(hold.releaseMs) + ":20";
    schedule += " " + std::to_string(HANG_UP_MS) + ":hangup";
    int32_t status = 0;
    testsupport::Output o = waitWith(schedule, &status);
    EXPECT_EQ(status, hold.status);
    EXPECT_EQ(o.out, hold.status == STATUS_POWER_OFF ? "" : "Error on /dev/keyb\n");
    auto kicks = traffic("watchdog");
    EXPECT_NE(std::find(kicks.begin(), kicks.end(), "KEEPALIVE"), kicks.end()) << "no service came";
}

// A key driver that never runs dry while the button is down: the service's
// pauses still end on time, and what queued after them is read up to a
// bound, so the held button ends the wait.
TEST_F(HoldAcrossAService, AStreamWithNoGapDuringTheServiceDoesNotHoldOffTheHold)
{
    int32_t status = 0;
    testsupport::Output o =
        waitWith(std::to_string(SERVICE_MS - 300) + ":4 " + std::to_string(SERVICE_MS + 50) + ":5*", &status);
    EXPECT_EQ(status, STATUS_POWER_OFF);
    EXPECT_EQ(o.out, "");
}

// Watched or not, the service's pauses are the same on the bus and take the
// same time: the gauge's lines settle as long, its handshake polls as often,
// also when the key device has failed and the pauses only sleep.
TEST_F(HoldAcrossAService, AWatchedServiceKeepsItsBusTrafficAndItsTiming)
{
    // A cell counted above its capacity: the service calibrates the gauge,
    // through the handshake's pauses too.
    board().update([](sim::State& s) {
        sim::setGaugeValue(s, FUEL_COUNTER_NOW, 60000000, 4);
        sim::setGaugeValue(s, FUEL_COUNTER_BASE, 0, 4);
    });
    const std::string before = testsupport::readFile(board().path("state"));
    int keyb = keybOpen();
    enum class Pauses { Slept, Watched, WatchedLost };
    struct Service {
        std::vector<std::string> bus;
        int64_t sleptUs;    // virtual time that the pauses moved on
        int64_t elapsedUs;  // on the tool's clock: virtual and real
    };
    auto service = [&](Pauses pauses) {
        testsupport::writeFile(board().path("state"), before);
        testsupport::writeFile(board().path("log"), "");
        batteryMonitorReset();
        ButtonHold hold = {};
        KeyWatch watch = {&hold, keyb, monotonicNow(), pauses == Pauses::WatchedLost};
        sim::VirtualTime time;
        int64_t start = sim::toolClockUs();
        if (pauses != Pauses::Slept)
            setGaugePauseWatch(keyWatchPause, &watch);
        EXPECT_EQ(batteryMonitor(), 0);
        setGaugePauseWatch(nullptr, nullptr);
        return Service{traffic("i2c"), sim::sleptMicroseconds(), sim::toolClockUs() - start};
    };
    Service slept = service(Pauses::Slept);
    ASSERT_NE(std::find(slept.bus.begin(), slept.bus.end(), "RDWR 13/1000 w 04 7a 01 -> 1"), slept.bus.end())
        << "no calibration";
    for (Pauses pauses : {Pauses::Watched, Pauses::WatchedLost}) {
        Service watched = service(pauses);
        EXPECT_EQ(watched.bus, slept.bus);
        // Every pause lasts its whole span, and at most the millisecond
        // that its last poll rounds up to longer (one pause before each
        // transfer, the handshake's besides).
        EXPECT_GE(watched.elapsedUs, slept.sleptUs) << static_cast<int>(pauses);
        EXPECT_LE(watched.sleptUs, slept.sleptUs + 1000 * static_cast<int64_t>(2 * slept.bus.size()))
            << static_cast<int>(pauses);
    }
}
