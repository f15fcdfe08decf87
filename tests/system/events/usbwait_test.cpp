// SPDX-License-Identifier: MIT
// The USB gadget wait: "usbconnect" and "usbdisconnect".
#include "tests/support/event_fixture.h"
#include "unitctl/battery/batteryicon.h"
#include "unitctl/events/powerbutton.h"
#include "unitctl/exitstatus.h"

#include <signal.h>
#include <atomic>

using testsupport::EventTest;
using testsupport::Process;
using testsupport::Result;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

constexpr const char* GADGET = "/devices/platform/at91_udc/gadget";

Lines gadgetEntries(const std::string& status)
{
    return {"ACTION=change", std::string("DEVPATH=") + GADGET, "SUBSYSTEM=gadget", "STATUS=" + status};
}

}  // namespace

class GadgetWait : public EventTest {
protected:
    void SetUp() override { setState("mirelio.power_status", "0x4"); }

    std::unique_ptr<Process> startWaiting(const std::string& command) const
    {
        auto process = start({command});
        EXPECT_TRUE(waitForTraffic("keyb", "open"));
        return process;
    }

    void sendGadget(const std::string& status, uint32_t portId = 0) const
    {
        EXPECT_EQ(sendUevent(std::string("change@") + GADGET, gadgetEntries(status), portId), 1);
    }
};

TEST_F(GadgetWait, TheAttributeAnswersAtOnceWhenTheGadgetIsAlreadyThere)
{
    struct Case {
        const char* command;
        const char* attribute;
        int status;
    };
    const Case cases[] = {{"usbconnect", "1\n", STATUS_CONNECTED}, {"usbdisconnect", "0\n", STATUS_DISCONNECTED}};
    for (const Case& c : cases) {
        setGadget(c.attribute);
        Result r = unitctl({c.command});
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.out, "") << c.command;
        EXPECT_TRUE(traffic("keyb").empty()) << c.command;
        EXPECT_TRUE(traffic("uevent").empty()) << c.command;
    }
}

// The host came (or went) after the first check but before the listener
// was bound: its uevent reached nobody, and the attribute answers instead.
TEST_F(GadgetWait, AChangeJustBeforeTheBindIsReadFromTheAttribute)
{
    struct Case {
        const char* command;
        const char* before;
        const char* raced;
        int status;
    };
    const Case cases[] = {{"usbconnect", "0\n", "1", STATUS_CONNECTED},
                          {"usbdisconnect", "1\n", "0", STATUS_DISCONNECTED}};
    for (const Case& c : cases) {
        setGadget(c.before);
        setState("uevent.race_gadget", c.raced);
        board().clearLog();
        Result r = start({c.command})->finish();
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.out, "") << c.command;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(traffic("uevent").at(2), std::string("gadget connected=") + c.raced + " before the bind");
        EXPECT_EQ(traffic("fb").back(), "close") << c.command;
    }
}

TEST_F(GadgetWait, OnlyTheAwaitedUeventFromTheKernelEndsTheWait)
{
    struct Case {
        const char* command;
        const char* attribute;  // nullptr: missing
        const char* status;
        const char* other;
        int found;
    };
    const Case cases[] = {
        {"usbconnect", "2\n", "connected", "suspended", STATUS_CONNECTED},
        {"usbdisconnect", nullptr, "suspended", "connected", STATUS_DISCONNECTED},
    };
    for (const Case& c : cases) {
        if (c.attribute != nullptr)
            setGadget(c.attribute);
        else
            remove(board().path("/sys/devices/platform/at91_udc/gadget/connected").c_str());
        board().clearLog();
        auto process = startWaiting(c.command);
        EXPECT_EQ(traffic("uevent").at(1), sim::format("bind port=%d groups=0x1 -> 0", process->pid())) << c.command;
        sendGadget(c.status, 4242);  // not the kernel: a fake
        sendGadget(c.other);
        EXPECT_EQ(sendUevent(std::string("change@") + GADGET, {"ACTION=change", "STATUS=" + std::string(c.status)}), 1);
        EXPECT_FALSE(process->endsWithin(300ms)) << c.command;
        sendGadget(c.status);
        Result r = process->finish();
        EXPECT_EQ(r.status, c.found) << c.command;
        EXPECT_EQ(r.out, "expected uevent found\n") << c.command;
        EXPECT_EQ(r.err, "") << c.command;
    }
}

TEST_F(GadgetWait, AKeyByteAndTheUeventInOneWakeUpBothCount)
{
    setGadget("0\n");
    auto process = startWaiting("usbconnect");
    // Both arrive while the wait is stopped, so that its next poll reports
    // both at once. (Stopped during a battery service, it reads the key in
    // the service's pauses and the uevent after: the outcome is the same.)
    ASSERT_EQ(kill(process->pid(), SIGSTOP), 0);
    pressKeys({4});
    sendGadget("connected");
    ASSERT_EQ(kill(process->pid(), SIGCONT), 0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_CONNECTED);
    EXPECT_EQ(r.out, "expected uevent found\n");
    EXPECT_EQ(traffic("keyb").back(), "read 0x04");
}

TEST_F(GadgetWait, EveryEleventhIdleTickKicksTheWatchdogAndRedrawsTheIcon)
{
    setGadget("0\n");
    auto started = Clock::now();
    auto process = startWaiting("usbconnect");
    ASSERT_TRUE(waitForTraffic("watchdog", "KEEPALIVE", 2));
    // Eleven idle ticks of 100 ms come before each kick.
    EXPECT_GE(secondsSince(started), 2 * 1.1);
    // The gauge's 1500 mAh of 2000 show as three bars, bottom left on the
    // 320 x 240 screen at 4 bits per pixel.
    std::string screen = testsupport::readFile(board().path("dev/fb0"));
    ASSERT_EQ(screen.size(), 320u * 240 / 2);
    const BatIcon& icon = *_bat_icons_[3];
    for (size_t row = 0; row < icon.rows; ++row)
        EXPECT_EQ(screen.substr((224 + row) * 160 + 5, 15),
                  std::string(reinterpret_cast<const char*>(icon.pixels) + row * 15, 15))
            << "row " << row;
    sendGadget("connected");
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_CONNECTED);
    EXPECT_EQ(r.out, "expected uevent found\n");
    // The kick has a descriptor of its own and the battery monitor follows
    // it; the framebuffer is let go at the end.
    Lines service;
    for (const std::string& line : traffic())
        if (line.rfind("watchdog ", 0) == 0 || line.rfind("mirelio POWERSTATUS", 0) == 0 || line.rfind("fb ", 0) == 0)
            service.push_back(line);
    ASSERT_GE(service.size(), 11u);
    EXPECT_EQ(Lines(service.begin(), service.begin() + 11),
              (Lines{"fb open 320x240x4", "fb FSCREENINFO -> 0", "fb VSCREENINFO -> 0", "watchdog open",
                     "watchdog KEEPALIVE", "watchdog close", "mirelio POWERSTATUS 0x00000004 -> 0", "watchdog open",
                     "watchdog KEEPALIVE", "watchdog close", "mirelio POWERSTATUS 0x00000004 -> 0"}));
    EXPECT_EQ(service.back(), "fb close");
}

// Counted, not timed: the service comes on exactly the 11th idle tick.
TEST_F(GadgetWait, TheServiceComesOnTheEleventhIdleTick)
{
    setGadget("0\n");
    setState("log.poll", "1");
    auto process = startWaiting("usbconnect");
    ASSERT_TRUE(waitForTraffic("watchdog", "KEEPALIVE", 3));
    sendGadget("connected");
    EXPECT_EQ(process->finish().status, STATUS_CONNECTED);
    std::vector<int> ticksBeforeKick;
    int ticks = 0;
    for (const std::string& line : traffic()) {
        // The service's own pauses poll the key device between its gauge
        // transfers: the idle ticks are the time-outs after its last one.
        if (line.rfind("i2c ", 0) == 0) {
            ticks = 0;
        } else if (line.rfind("poll timeout ", 0) == 0) {
            ++ticks;
        } else if (line == "watchdog KEEPALIVE") {
            ticksBeforeKick.push_back(ticks);
            ticks = 0;
        }
    }
    ASSERT_GE(ticksBeforeKick.size(), 3u);
    for (int counted : ticksBeforeKick)
        EXPECT_EQ(counted, 11);
}

// Traffic that changes nothing (datagrams from another process, uevents of
// other devices, other key codes) wakes the poll every 20 ms: the service
// still comes after eleven ticks of 100 ms, neither sooner (wake-ups are no
// ticks) nor later (they do not start a tick again), and the button's
// deadline is kept.
TEST_F(GadgetWait, SteadyTrafficNeitherHoldsOffNorHastensTheHousekeeping)
{
    setGadget("0\n");
    auto process = startWaiting("usbconnect");
    auto listening = Clock::now();
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending) {
            sendUevent("add@/devices/virtual/misc/noise", {"ACTION=add"}, 4242);
            sendUevent("change@/devices/platform/at91_udc/gadget", {"ACTION=change", "STATUS=configured"});
            (void)sim::sendKeys(board(), {5});
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(waitForTraffic("watchdog", "KEEPALIVE"));
    EXPECT_GE(secondsSince(listening), 1.0);
    EXPECT_TRUE(waitForTraffic("watchdog", "KEEPALIVE", 2));
    pressKeys({KEY_POWER_PRESSED});
    Result r = process->finish();
    sending = false;
    sender.join();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, "");
}

TEST_F(GadgetWait, AFlatBatteryEndsTheWaitAtTheFirstService)
{
    setGadget("0\n");
    setState("mirelio.power_status", "0x0");
    ASSERT_EQ(devboard({"battery", "volts=3.0"}).status, 0);
    auto started = Clock::now();
    Result r = start({"usbconnect"})->finish();
    EXPECT_GE(secondsSince(started), 1.1);
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(board().read().get("watchdog.kicks"), 1u);
    // Nothing drawn, and the framebuffer let go.
    EXPECT_EQ(testsupport::readFile(board().path("dev/fb0")), std::string(320 * 240 / 2, '\0'));
    EXPECT_EQ(traffic("fb").back(), "close");
}

TEST_F(GadgetWait, ABatteryFoundFlatWhileTheLineIsNoLongerInUseEndsTheWait)
{
    setGadget("0\n");
    ASSERT_EQ(devboard({"battery", "volts=3.0"}).status, 0);
    auto process = startWaiting("usbconnect");
    // With the USB line in use a low cell is no reason to stop. The line goes
    // out of use only once the first service has read the power status,
    // which follows its watchdog kick.
    ASSERT_TRUE(waitForTraffic("watchdog", "KEEPALIVE"));
    ASSERT_TRUE(waitForTraffic("mirelio", "POWERSTATUS 0x00000004 -> 0"));
    EXPECT_EQ(devboard({"power", "0"}).status, 0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_POWER_OFF);
    EXPECT_EQ(r.out, "");
    EXPECT_GE(board().read().get("watchdog.kicks"), 2u);
}

TEST_F(GadgetWait, AMissingWatchdogIsSkippedAndTheWaitGoesOn)
{
    setGadget("0\n");
    setState("absent./dev/watchdog", "1");
    auto process = startWaiting("usbconnect");
    ASSERT_TRUE(waitForTraffic("mirelio", "POWERSTATUS 0x00000004 -> 0"));
    sendGadget("connected");
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_CONNECTED);
    EXPECT_TRUE(traffic("watchdog").empty());
}

// An overrun of the listener's queue loses uevents but not the socket: the
// attribute tells whether the awaited one was among them, and otherwise the
// wait goes on. Any other error of the socket ends it.
TEST_F(GadgetWait, AnOverrunIsRecoveredFromOtherSocketErrorsEndTheWait)
{
    const std::string overrun = std::to_string(ENOBUFS);
    struct Case {
        const char* fault;
        std::string value;
        const char* attribute;  // as the fault strikes
        bool lost;              // the awaited uevent is sent and lost
        const char* struck;     // the wait goes on once this is logged, until the uevent comes
        int status;
        const char* out;
    };
    const std::string pending = "SO_ERROR -> error " + overrun;
    const Case cases[] = {
        {"uevent.error", overrun, "1\n", false, nullptr, STATUS_CONNECTED, ""},
        {"fail.uevent.RECV", "1", "1\n", true, nullptr, STATUS_CONNECTED, ""},
        {"uevent.error", overrun, "0\n", false, pending.c_str(), STATUS_CONNECTED, "expected uevent found\n"},
        {"fail.uevent.RECV", "1", "0\n", true, "receive dropped -> ENOBUFS", STATUS_CONNECTED,
         "expected uevent found\n"},
        {"uevent.error", std::to_string(EIO), "0\n", false, nullptr, STATUS_DEVICE_ERROR, "Error on uevent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + "=" + c.value + ", attribute " + c.attribute);
        setGadget("0\n");
        board().clearLog();
        auto process = startWaiting("usbconnect");
        setGadget(c.attribute);
        setState(c.fault, c.value);
        if (c.lost)
            sendGadget("connected");
        if (c.struck != nullptr) {
            ASSERT_TRUE(waitForTraffic("uevent", c.struck));
            EXPECT_FALSE(process->endsWithin(300ms));
            setState(c.fault, "");
            sendGadget("connected");
        }
        Result r = process->finish();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        setState(c.fault, "");
    }
}

TEST_F(GadgetWait, ListenerSetUpFailuresEndTheProcess)
{
    setGadget("0\n");
    const std::pair<const char*, const char*> cases[] = {{"fail.uevent.SOCKET", "Not root\n"},
                                                         {"fail.uevent.BIND", "Bind failed\n"}};
    for (const auto& [fault, message] : cases) {
        setState(fault, "1");
        Result r = unitctl({"usbconnect"});
        EXPECT_EQ(r.status, STATUS_FATAL) << fault;
        EXPECT_EQ(r.err, message) << fault;
        setState(fault, "0");
    }
    EXPECT_TRUE(traffic("keyb").empty());
}
