// SPDX-License-Identifier: MIT
// "usbdrive": the host-mode drive check.
#include "tests/support/event_fixture.h"
#include "unitctl/exitstatus.h"

#include <cerrno>
#include <cstring>

using testsupport::EventTest;
using testsupport::Result;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

constexpr const char* DEVICE_ADDED = "add@/devices/platform/at91_ohci/usb1/1-1";
constexpr const char* DISK_ADDED = "add@/block/sda";
const std::string WAIT_DEVICE = std::string("wait for ") + DEVICE_ADDED + "\n";
const std::string WAIT_DISK = std::string("wait for ") + DISK_ADDED + "\n";
const std::string FOUND = "Expected event found\n";

const Lines HOST_MODE = {"POWERSTATUS 0x00000000 -> 0", "BATTERY 0x50 -> 0", "USBMODE 2 -> 0",
                         "MODULEPOWER module=11 value=1 -> 0"};
const Lines BACK_TO_DEVICE = {"MODULEPOWER module=11 value=0 -> 0", "USBMODE 1 -> 0", "BATTERY 0x70 -> 0"};

Lines concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

class UsbDrive : public EventTest {
protected:
    void sendDevice() const
    {
        EXPECT_EQ(
            sendUevent(DEVICE_ADDED, {"ACTION=add", "DEVPATH=/devices/platform/at91_ohci/usb1/1-1", "SUBSYSTEM=usb"}),
            1);
    }
    void sendDisk(const std::string& header) const
    {
        EXPECT_EQ(sendUevent(header, {"ACTION=add", "DEVPATH=" + header.substr(4), "SUBSYSTEM=block"}), 1);
    }
};

TEST_F(UsbDrive, ALineInUseIsLeftAlone)
{
    setState("mirelio.power_status", "0x6");
    Result r = unitctl({"usbdrive"});
    EXPECT_EQ(r.status, STATUS_NO_DRIVE);
    EXPECT_EQ(r.out, "USB in use !!\n");
    EXPECT_EQ(traffic("mirelio"), Lines{"POWERSTATUS 0x00000006 -> 0"});
    EXPECT_TRUE(traffic("uevent").empty());
}

TEST_F(UsbDrive, ADeviceAndItsDiskLeaveTheLineInHostMode)
{
    auto process = start({"usbdrive"});
    ASSERT_TRUE(waitForOutput(*process, WAIT_DEVICE));
    sendDevice();
    ASSERT_TRUE(waitForOutput(*process, WAIT_DISK));
    sendDisk("add@/block/sda1");  // a partition first: not the disk
    sendDisk(DISK_ADDED);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_DRIVE_FOUND);
    // An emptied queue between the two messages is no receive error.
    EXPECT_EQ(r.out, WAIT_DEVICE + FOUND + WAIT_DISK + FOUND);
    EXPECT_EQ(traffic("mirelio"), HOST_MODE);
    EXPECT_EQ(board().read().get("mirelio.usb_mode"), 2u);
    EXPECT_EQ(board().read().get("mirelio.module.11.power"), 1u);
}

TEST_F(UsbDrive, ADeviceWithoutADiskCountsAsNoDrive)
{
    auto process = start({"usbdrive"});
    ASSERT_TRUE(waitForOutput(*process, WAIT_DEVICE));
    // The second stage counts from after the device event, never before.
    auto second = Clock::now();
    sendDevice();
    ASSERT_TRUE(waitForOutput(*process, WAIT_DISK));
    ASSERT_TRUE(process->endsWithin(LIMIT));
    EXPECT_GE(secondsSince(second), 10.0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_NO_DRIVE);
    EXPECT_EQ(r.out, WAIT_DEVICE + FOUND + WAIT_DISK);
    EXPECT_EQ(traffic("mirelio"), concat(HOST_MODE, BACK_TO_DEVICE));
}

// Each stage's time-out counts from its start: a stream of other uevents,
// as a battery driver sends, cannot keep the check waiting for ever.
TEST_F(UsbDrive, AStreamOfOtherUeventsDoesNotHoldOffTheTimeOut)
{
    // Taken before the start: the tool's own count begins later, so however
    // late the test sees its first line, 2 s have passed when it ends.
    auto first = Clock::now();
    auto process = start({"usbdrive", "2000"});
    ASSERT_TRUE(waitForOutput(*process, WAIT_DEVICE));
    bool ended = false;
    while (!ended && secondsSince(first) < 20) {
        sendUevent("change@/devices/platform/battery", {"ACTION=change"});
        ended = process->endsWithin(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(ended);
    EXPECT_GE(secondsSince(first), 2.0);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_NO_DRIVE);
    EXPECT_EQ(r.out, WAIT_DEVICE);
    EXPECT_EQ(traffic("mirelio"), concat(HOST_MODE, BACK_TO_DEVICE));
}

// An overrun of the listener's queue loses uevents, not the socket: the wait
// reads on and still sees what comes after. Any other error of the socket,
// pending on it (seen by the poll or the receive, whichever comes first) or
// failing the receive itself, ends the check as no drive, at once rather
// than polling it again.
TEST_F(UsbDrive, AnOverrunReadsOnOtherListenerErrorsMeanNoDrive)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> state;
        bool readsOn;
    };
    const Case cases[] = {
        {"an overrun pending", {{"uevent.error", "105"}}, true},
        {"EIO pending", {{"uevent.error", "5"}}, false},
        {"a receive that fails with EIO", {{"fail.uevent.RECV", "1"}, {"uevent.recv_error", "5"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board().clearLog();
        auto process = start({"usbdrive", "30000"});
        ASSERT_TRUE(waitForOutput(*process, WAIT_DEVICE));
        for (const auto& [key, value] : c.state)
            setState(key, value);
        sendDevice();
        if (c.readsOn) {
            ASSERT_TRUE(waitForOutput(*process, WAIT_DISK));
            sendDisk(DISK_ADDED);
        }
        ASSERT_TRUE(process->endsWithin(LIMIT));
        Result r = process->finish();
        for (const auto& [key, value] : c.state)
            setState(key, "");
        if (c.readsOn) {
            EXPECT_EQ(r.status, STATUS_DRIVE_FOUND);
            EXPECT_EQ(r.out, WAIT_DEVICE + FOUND + WAIT_DISK + FOUND);
        } else {
            EXPECT_EQ(r.status, STATUS_NO_DRIVE);
            EXPECT_EQ(r.out, WAIT_DEVICE + "Error receiving data on socket\n");
            EXPECT_EQ(traffic("mirelio"), concat(HOST_MODE, BACK_TO_DEVICE));
        }
    }
}

// No drive: the first wait runs into its time-out, which the argument sets.
struct NoDrive {
    Lines args;
    double seconds;  // the time-out
};

void PrintTo(const NoDrive& c, std::ostream* os)
{
    for (const std::string& word : c.args)
        *os << word << " ";
}

class UsbDriveTimeOut : public UsbDrive, public testing::WithParamInterface<NoDrive> {};

INSTANTIATE_TEST_SUITE_P(Arguments, UsbDriveTimeOut,
                         testing::Values(NoDrive{{"usbdrive"}, 3.0}, NoDrive{{"usbdrive", "500"}, 2.0},
                                         NoDrive{{"usbdrive", "4000"}, 4.0}, NoDrive{{"usbdrive", "abc"}, 2.0},
                                         NoDrive{{"usbdrive", "2500", "x"}, 2.5}),
                         [](const testing::TestParamInfo<NoDrive>& param) {
                             std::string name = "default";
                             if (param.param.args.size() > 1)
                                 name = param.param.args[1] == "abc" ? "notANumber" : "ms" + param.param.args[1];
                             return name;
                         });

TEST_P(UsbDriveTimeOut, NoDriveSwitchesTheLineBackToDeviceMode)
{
    auto started = Clock::now();
    auto process = start(GetParam().args);
    ASSERT_TRUE(waitForOutput(*process, WAIT_DEVICE));
    auto waiting = Clock::now();
    // A device announced by a process other than the kernel is no device.
    EXPECT_EQ(sendUevent(DEVICE_ADDED, {"ACTION=add"}, 4242), 1);
    // The port is switched off at the time-out, not a second later; the
    // wait's own count began before its line was seen.
    ASSERT_TRUE(waitForTraffic("mirelio", BACK_TO_DEVICE.front()));
    EXPECT_LT(secondsSince(waiting), GetParam().seconds + 0.5);
    ASSERT_TRUE(process->endsWithin(LIMIT));
    EXPECT_GE(secondsSince(started), GetParam().seconds);
    Result r = process->finish();
    EXPECT_EQ(r.status, STATUS_NO_DRIVE);
    EXPECT_EQ(r.out, WAIT_DEVICE);
    EXPECT_EQ(traffic("mirelio"), concat(HOST_MODE, BACK_TO_DEVICE));
    EXPECT_EQ(board().read().get("mirelio.usb_mode"), 1u);
}
