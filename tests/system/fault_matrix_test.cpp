// SPDX-License-Identifier: MIT
// Every device of the board absent, and where it takes requests failing,
// for every command that uses it: the command gives its message and status,
// does not crash, does not spin (its CPU time stays a small part of its
// wall time) and ends within the bound of its waits.
#include "tests/support/event_fixture.h"
#include "tool_paths.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using testsupport::EventTest;
using testsupport::Process;
using testsupport::Result;

namespace {

using Words = std::vector<std::string>;

// How a command that waits is brought to the state the case is about: the
// gadget's uevent once it listens or after its first battery service, or a
// key device whose only writer comes and goes (a hang-up).
enum class Ending { None, AtListen, AfterService, HangUp };

struct Case {
    std::string device{};
    std::vector<Words> board{};  // devboard calls that set the fault up
    Words args{};
    int status = 0;
    std::string out{};
    std::string err{};
    bool exact = true;   // output equal, else contained
    double seconds = 5;  // the longest the command may take
    Ending ending = Ending::None;
    bool emptyAttribute = false;  // the gadget attribute is there but reads nothing
};

constexpr const char* GADGET = "/devices/platform/at91_udc/gadget";
const std::string NO_BOARD_IO = "Can't open /dev/mirelio\nMirelOpen failed with error -1\n";
const std::string SILENT_MODULE = "Cannot go to Host mode, error code -9\nCannot go to RUN mode, error code -9\n";

const std::vector<Words> BT2_COMMANDS = {
    {"bt2name"},
    {"bt2mac"},
    {"bt2art"},
    {"bt2power"},
    {"bt2rate"},
    {"bt2linktout", "100"},
    {"bt2pagescan", "1", "2"},
    {"bt2inquiryscan", "1", "2"},
};
// With the BT2 commands, every command of the tool.
const std::vector<Words> OTHER_COMMANDS = {
    {"version"},   {"usbconnected"}, {"usbconnect"},        {"usbdisconnect"},           {"usbdrive"},
    {"usbdevice"}, {"poweroff"},     {"checksign", "file"}, {"createsign", "in", "out"},
};

// A gadget wait that the case ends with the awaited uevent: connected
// (252) or suspended (253), the attribute saying otherwise, the USB line in
// use so that no battery reading ends it first.
Case gadgetWait(const std::string& device, std::vector<Words> board, const std::string& command, Ending ending,
                const std::string& out, const std::string& err = "")
{
    bool connect = command == "usbconnect";
    board.insert(board.begin(), {{"connected", connect ? "0" : "1"}, {"power", "4"}});
    return {.device = device,
            .board = board,
            .args = {command},
            .status = connect ? 252 : 253,
            .out = out,
            .err = err,
            .exact = false,
            .seconds = 10,
            .ending = ending};
}

std::vector<Case> matrix()
{
    std::vector<Case> cases;
    for (const auto* commands : {&BT2_COMMANDS, &OTHER_COMMANDS})
        for (const Words& args : *commands)
            cases.push_back({.device = "/dev/mirelio",
                             .board = {{"absent", "mirelio"}},
                             .args = args,
                             .status = 255,
                             .out = NO_BOARD_IO});
    for (const char* request : {"MODULEPOWER", "USBMODE", "BATTERY"}) {
        std::string fault = std::string("mirelio.") + request;
        cases.push_back({.device = "/dev/mirelio", .board = {{"fail", fault}}, .args = {"usbdevice"}});
        cases.push_back({.device = "/dev/mirelio",
                         .board = {{"power", "0"}, {"fail", fault}},
                         .args = {"usbdrive"},
                         .out = "wait for add@/devices/platform/at91_ohci/usb1/1-1\n",
                         .seconds = 3 + 5});
    }
    cases.push_back({.device = "/dev/mirelio",
                     .board = {{"fail", "mirelio.POWERSTATUS"}},
                     .args = {"usbdrive"},
                     .out = "USB in use !!\n"});
    // PIO2 cannot be raised: the module keeps its link, PIO3 stays high for
    // the 50 reads of 100 ms.
    cases.push_back({.device = "/dev/mirelio",
                     .board = {{"fail", "mirelio.DIRECTWRITE"}},
                     .args = {"bt2mac"},
                     .status = 255,
                     .out = "Cannot go to Host mode, no disconnect\n",
                     .seconds = 5 + 5});
    cases.push_back(gadgetWait("/dev/mirelio", {{"fail", "mirelio.POWERSTATUS"}}, "usbconnect", Ending::AfterService,
                               "expected uevent found\n"));
    cases.push_back(gadgetWait("/dev/mirelio", {{"fail", "mirelio.BATTERYADC"}}, "usbdisconnect", Ending::AfterService,
                               "expected uevent found\n"));

    for (const char* command : {"usbconnect", "usbdisconnect"}) {
        cases.push_back(
            gadgetWait("/dev/i2c-0", {{"absent", "i2c-0"}}, command, Ending::AfterService, "Can' open i2c-0\n"));
        cases.push_back(gadgetWait("/dev/i2c-0", {{"fail", "i2c.RDWR"}}, command, Ending::AfterService,
                                   "expected uevent found\n", ": ioctl I2C_RDWR: "));
        cases.push_back(
            gadgetWait("/dev/fb0", {{"absent", "fb0"}}, command, Ending::AtListen, "Cannot open /dev/fb0\n"));
        cases.push_back(gadgetWait("/dev/fb0", {{"fail", "fb.FSCREENINFO"}}, command, Ending::AtListen,
                                   "Error reading fixed information.\n"));
        cases.push_back(gadgetWait("/dev/fb0", {{"fail", "fb.VSCREENINFO"}}, command, Ending::AtListen,
                                   "Error reading variable information.\n"));
        cases.push_back(
            gadgetWait("/dev/fb0", {{"fail", "fb.mmap"}}, command, Ending::AtListen, "Cannot map /dev/fb0\n"));
        cases.push_back(gadgetWait("/dev/watchdog", {{"absent", "watchdog"}}, command, Ending::AfterService,
                                   "expected uevent found\n"));
        cases.push_back(gadgetWait("/dev/watchdog", {{"fail", "watchdog.KEEPALIVE"}}, command, Ending::AfterService,
                                   "expected uevent found\n"));
        cases.push_back(gadgetWait("gadget attribute", {{"connected", "none"}}, command, Ending::AtListen,
                                   "expected uevent found\n"));
        bool connect = std::string(command) == "usbconnect";
        Words gadget = {"connected", connect ? "0" : "1"};
        cases.push_back({.device = "/dev/keyb",
                         .board = {gadget, {"absent", "keyb"}},
                         .args = {command},
                         .status = 248,
                         .err = "Can't open keyb\n"});
        cases.push_back({.device = "/dev/keyb",
                         .board = {gadget, {"set", "keyb.hangup", "1"}},
                         .args = {command},
                         .status = 249,
                         .out = "Error on /dev/keyb\n",
                         .ending = Ending::HangUp});
        // Hung up during the first battery service, whose pauses watch the
        // key device: the service sleeps out its pauses, the wait ends after it.
        cases.push_back({.device = "/dev/keyb",
                         .board = {gadget, {"power", "4"}, {"set", "keyb.schedule", "1150:hangup"}},
                         .args = {command},
                         .status = 249,
                         .out = "Error on /dev/keyb\n"});
        cases.push_back({.device = "uevent socket",
                         .board = {gadget, {"fail", "uevent.SOCKET"}},
                         .args = {command},
                         .status = 248,
                         .err = "Not root\n"});
        cases.push_back({.device = "uevent bind",
                         .board = {gadget, {"fail", "uevent.BIND"}},
                         .args = {command},
                         .status = 248,
                         .err = "Bind failed\n"});
        // An overrun is ridden out; an error pending on the socket (EIO), or a
        // receive that fails otherwise, ends the wait.
        cases.push_back({.device = "uevent socket",
                         .board = {gadget, {"power", "4"}, {"set", "uevent.error", std::to_string(EIO)}},
                         .args = {command},
                         .status = 249,
                         .out = "Error on uevent\n"});
        cases.push_back({.device = "uevent receive",
                         .board = {gadget,
                                   {"power", "4"},
                                   {"fail", "uevent.RECV"},
                                   {"set", "uevent.recv_error", std::to_string(EIO)}},
                         .args = {command},
                         .status = 249,
                         .out = "Error receiving data on socket\n",
                         .ending = Ending::AtListen});
    }
    cases.push_back({.device = "/dev/keyb",
                     .board = {{"absent", "keyb"}},
                     .args = {"poweroff"},
                     .status = 248,
                     .err = "Can't open keyb\n"});
    cases.push_back({.device = "/dev/keyb",
                     .board = {{"set", "keyb.hangup", "1"}},
                     .args = {"poweroff"},
                     .status = 249,
                     .out = "error on /dev/keyb\n",
                     .ending = Ending::HangUp});
    cases.push_back({.device = "uevent socket",
                     .board = {{"power", "0"}, {"fail", "uevent.SOCKET"}},
                     .args = {"usbdrive"},
                     .status = 248,
                     .err = "Not root\n"});
    cases.push_back({.device = "uevent bind",
                     .board = {{"power", "0"}, {"fail", "uevent.BIND"}},
                     .args = {"usbdrive"},
                     .status = 248,
                     .err = "Bind failed\n"});
    cases.push_back(
        {.device = "gadget attribute", .board = {{"connected", "none"}}, .args = {"usbconnected"}, .status = 252});
    cases.push_back({.device = "gadget attribute", .args = {"usbconnected"}, .status = 252, .emptyAttribute = true});

    for (const Words& args : BT2_COMMANDS) {
        cases.push_back({.device = "/dev/ttyAT2",
                         .board = {{"absent", "ttyAT2"}},
                         .args = args,
                         .status = 254,
                         .out = "Cannot open /dev/ttyAT2"});
        // Two exchanges of one reply time-out (500 ms) each.
        cases.push_back({.device = "/dev/ttyAT2",
                         .board = {{"bt2fault", "silent"}},
                         .args = args,
                         .status = 255,
                         .out = SILENT_MODULE,
                         .seconds = 1 + 5});
    }
    return cases;
}

std::string describe(const Case& c)
{
    std::string text = c.device + ":";
    for (const Words& call : c.board)
        for (const std::string& word : call)
            text += " " + word;
    text += " | unitctl";
    for (const std::string& word : c.args)
        text += " " + word;
    return text;
}

class FaultMatrix : public EventTest, public ::testing::WithParamInterface<Case> {
protected:
    // Waits for the first battery service of a gadget wait: its power
    // status request, answered or refused.
    bool waitForService() const
    {
        auto end = Clock::now() + LIMIT;
        for (;;) {
            for (const std::string& line : traffic("mirelio"))
                if (line.rfind("POWERSTATUS", 0) == 0)
                    return true;
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void end(const Case& c) const
    {
        if (c.ending == Ending::None)
            return;
        ASSERT_TRUE(waitForTraffic("keyb", "open"));
        if (c.ending == Ending::HangUp) {
            pressKeys({});
            return;
        }
        if (c.ending == Ending::AfterService) {
            ASSERT_TRUE(waitForService());
        }
        bool connect = c.args[0] == "usbconnect";
        std::string status = connect ? "connected" : "suspended";
        EXPECT_EQ(sendUevent(std::string("change@") + GADGET,
                             {"ACTION=change", std::string("DEVPATH=") + GADGET, "STATUS=" + status}),
                  1);
    }
};

}  // namespace

TEST_P(FaultMatrix, GivesItsMessageAndStatusWithoutSpinningOrHanging)
{
    const Case& c = GetParam();
    for (const Words& call : c.board) {
        ASSERT_EQ(devboard(call).status, 0) << describe(c);
    }
    if (c.emptyAttribute)
        setGadget("");

    // Inside a memory checker or the target emulator everything runs many
    // times slower, and the simulated board's work in the process costs many
    // times the CPU: there only the bounds of time are checked, loosely.
    bool checked = getenv("UNITCTL_TEST_WRAPPER") != nullptr || std::string(TARGET_EMULATOR).size() > 0;
    double slowdown = checked ? 10 : 1;
    auto started = Clock::now();
    Process process("unitctl-sim", c.args, board().dir());
    end(c);
    Result r = process.finish(std::chrono::milliseconds(static_cast<long>(c.seconds * slowdown * 1000)));
    double wall = secondsSince(started);

    EXPECT_EQ(r.status, c.status) << describe(c) << "\n" << r.out << r.err;
    if (c.exact) {
        EXPECT_EQ(r.out, c.out) << describe(c);
        EXPECT_EQ(r.err, c.err) << describe(c);
    } else {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << describe(c) << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << describe(c) << "\n" << r.err;
    }
    EXPECT_LE(wall, c.seconds * slowdown) << describe(c);
    // A spin burns its whole wait; a waiting command sleeps through it.
    if (!checked) {
        EXPECT_LE(r.cpuSeconds, 0.25 + 0.2 * wall) << describe(c);
    }
}

namespace {

// How a case shows itself in the test list and in failures.
void PrintTo(const Case& c, std::ostream* os) { *os << describe(c); }

// Test names: the case's words, letters and digits only, and its row.
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (char ch : describe(info.param))
        if (isalnum(static_cast<unsigned char>(ch)) != 0)
            name += ch;
    return name + "_" + std::to_string(info.index);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Devices, FaultMatrix, ::testing::ValuesIn(matrix()), caseName);
