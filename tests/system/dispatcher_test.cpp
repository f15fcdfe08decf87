// SPDX-License-Identifier: MIT
#include "tests/support/system_fixture.h"
#include "unitctl/exitstatus.h"

#include <unistd.h>
#include <cstdio>

using testsupport::Result;
using testsupport::SystemTest;
using Lines = std::vector<std::string>;

namespace {

// Checks how unitctl chooses a command from its first word and argument count, and what it answers
// when no command fits or the board device is missing. Without any word it prints the usage text
// before touching the device; with a word it opens the device first and only then looks at the
// word. The later tests cover the short commands that need no waiting: they prepare the gadget
// attribute or board state, run the tool, and compare status, output and logged requests.
const std::string USAGE_TEXT =
    "unitctl accepts following parameters:\n"
    "\n"
    "usbconnect: wait until reception of uvevent 'connected' for FS gadget\n"
    "usbdisconnect wait until reception of uvevent 'suspended' for FS gadget\n"
    "usbdrive: check if a valid USB drive is plugged\n"
    "usbdevice: returns the USB line to Device without power\n"
    "poweroff: exit when power off button is pressed for 1 sec\n"
    "bt2power [power] : set power on module BT2\n"
    "bt2name [name] : set local name on module BT2\n"
    "bt2mac : read MAC in module BT2\n"
    "bt2art : read BT2 module type\n"
    "bt2linktout tout : Set the link timeout (ms) in module BT2\n"
    "bt2pagescan interval window : Give the Page Scan rate and window\n"
    "bt2inquiryscan interval window : Give the Discovery Scan rate and window\n"
    "bt2rate [bauds] : set serial speed on module BT2\n"
    "\n";

const std::string NO_DEVICE = "Can't open /dev/mirelio\nMirelOpen failed with error -1\n";

}  // namespace

class Dispatcher : public SystemTest {};

// The device is made absent so that an attempt to open it would show up as a different text and
// status.
TEST_F(Dispatcher, NoCommandWordPrintsUsageWithoutTouchingTheDevice)
{
    setState("absent./dev/mirelio", "1");
    Result r = unitctl({});
    EXPECT_EQ(r.out, USAGE_TEXT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_USAGE);
}

TEST_F(Dispatcher, UnknownWordsAndWrongCountsFallThroughToUsage)
{
    // The input really exists, so only the argument count can stop the last createsign row, and
    // the check after the loop can tell that no output was written.
    const std::string input = dir_.file("in");
    const std::string output = dir_.file("out");
    testsupport::writeFile(input, "content");
    // A command word must be whole: a known word with more after it, or cut
    // short, is none.
    const Lines words[] = {{"frobnicate"},
                           {"VERSION"},
                           {"versionx"},
                           {"versio"},
                           {"bt2namex", "kitchen"},
                           {"usbconnectx"},
                           {"checksign"},
                           {"checksign", "a", "b"},
                           {"createsign", "in"},
                           {"createsign", input, output, "extra"}};
    for (const Lines& args : words) {
        Result r = unitctl(args);
        EXPECT_EQ(r.out, USAGE_TEXT) << args[0];
        EXPECT_EQ(r.status, STATUS_USAGE) << args[0];
    }
    EXPECT_NE(access(output.c_str(), F_OK), 0) << "a refused createsign wrote nothing";
}

// An unknown word and a checksign without its file get the device error instead of the usage text,
// because the device is opened before the word is examined. bt2mac likewise ends before its own
// line is opened.
TEST_F(Dispatcher, MissingBoardDeviceEndsEveryCommandWith255)
{
    setState("absent./dev/mirelio", "1");
    const Lines words[] = {{"version"}, {"usbconnected"}, {"usbdevice"}, {"frobnicate"}, {"checksign"}, {"bt2mac"}};
    for (const Lines& args : words) {
        Result r = unitctl(args);
        EXPECT_EQ(r.out, NO_DEVICE) << args[0];
        EXPECT_EQ(r.status, seenByShell(STATUS_NO_BOARD_IO)) << args[0];
    }
    EXPECT_TRUE(traffic().empty());
}

TEST_F(Dispatcher, VersionTakesAnyArguments)
{
    Result r = unitctl({"version", "extra", "words"});
    EXPECT_EQ(r.out, "version 1.00d3\n");
    EXPECT_EQ(r.status, STATUS_OK);
}

// The content counts as a number the way atoi reads it: leading blanks are skipped and "x", having
// no digits, is 0, so both mean disconnected. An empty or missing attribute gives no number and is
// reported as connected.
TEST_F(Dispatcher, UsbConnectedAnswers253OnlyForZero)
{
    struct Case {
        const char* content;  // nullptr: the attribute does not exist
        int status;
    };
    const Case cases[] = {{"0\n", STATUS_DISCONNECTED}, {"1\n", STATUS_CONNECTED},   {"2\n", STATUS_CONNECTED},
                          {"", STATUS_CONNECTED},       {nullptr, STATUS_CONNECTED}, {"  0", STATUS_DISCONNECTED},
                          {"x", STATUS_DISCONNECTED}};
    for (const Case& c : cases) {
        // The attribute file outlives each run, so the missing case has to delete what the case
        // before it wrote.
        if (c.content != nullptr)
            setGadget(c.content);
        else
            remove(board().path("/sys/devices/platform/at91_udc/gadget/connected").c_str());
        Result r = unitctl({"usbconnected"});
        EXPECT_EQ(r.status, c.status) << (c.content ? c.content : "(missing)");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Dispatcher, UsbDeviceReturnsTheLineToDeviceModeWithoutPower)
{
    // Starting in mode 2 with module 11 powered makes the change visible in the final state, not
    // just in the log.
    setState("mirelio.usb_mode", "2");
    setState("mirelio.module.11.power", "1");
    Result r = unitctl({"usbdevice", "ignored"});
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.out, "");
    // The order matters here: module power goes off before the line changes to mode 1, and the
    // battery request comes last.
    EXPECT_EQ(traffic("mirelio"), (Lines{"MODULEPOWER module=11 value=0 -> 0", "USBMODE 1 -> 0", "BATTERY 0x70 -> 0"}));
    EXPECT_EQ(board().read().get("mirelio.usb_mode"), 1u);
    EXPECT_EQ(board().read().get("mirelio.module.11.power"), 0u);
}

// A refused request, logged with -1, neither stops the ones after it nor changes the exit status.
// Refusing the first and the last shows this at both ends of the sequence.
TEST_F(Dispatcher, UsbDeviceIgnoresRefusedRequests)
{
    setState("fail.mirelio.MODULEPOWER", "1");
    setState("fail.mirelio.BATTERY", "1");
    Result r = unitctl({"usbdevice"});
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(traffic("mirelio"),
              (Lines{"MODULEPOWER module=11 value=0 -> -1", "USBMODE 1 -> 0", "BATTERY 0x70 -> -1"}));
}
