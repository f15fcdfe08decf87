// SPDX-License-Identifier: MIT
// The bt2 commands end to end: unitctl-sim against the simulated module,
// set up and inspected with devboard.
#include "tests/support/bt2_traffic.h"
#include "tests/support/system_fixture.h"
#include "unitctl/exitstatus.h"

#include <algorithm>
#include <chrono>

using testsupport::Result;
using testsupport::SystemTest;
using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace {

using namespace testsupport::bt2;

// Runs the bt2 commands as separate processes against a simulated board, then checks the printed
// text, the exit status and, in many cases, the log of frames and pin changes. State is put on the
// board first, directly or through devboard; then unitctl-sim runs and the log is read back. The
// usual exchange is a wake-up frame, one operation frame and a run-mode request, and the failure
// tests make one of these steps fail or drop out. The log grows from run to run, so a loop whose
// cases leave traffic resets or clears it before each one.
class Bt2Commands : public SystemTest {
protected:
    // Call this after fresh(), whose reset would otherwise discard the settings.
    void setStates(const Settings& settings) const
    {
        for (const auto& [key, value] : settings)
            setState(key, value);
    }

    // The frames the module received.
    Lines sent() const { return frames(traffic("bt2"), "> "); }

    // A clean board per case of a table.
    void fresh() const
    {
        // The reset has to come before any setting and must leave the log empty too, since the
        // table tests compare the whole list of frames with what a single run sends.
        board().init();
        // The bt2mac row of the first table prints this address; a board without it answers
        // 02:42:54:32:00:01.
        setState("bt2.mac", "001a2b3c4d5e");
    }
};

}  // namespace

// Times go out as 16-bit counts of 0.625 ms slots, rounded down: 1280 ms is 2048 slots (08 00),
// and 11 ms is 17.6, sent as 17 (00 11). Just the low 16 bits are sent, so 40960 ms, or 65536
// slots, becomes 00 00. Power is in two's complement, -4 being FF FC; 70000 is 0x11170 and goes
// out as 11 70, yet the text says 20, so the printed power is not an echo of the argument.
TEST_F(Bt2Commands, EachCommandSendsItsFrameBetweenHostAndRunMode)
{
    // Forty characters, more than the 32 bytes (0x20) that the name frame carries. The cut name, 0
    // to 9 and a to v, has no closing zero, whereas the short name "ab" gets one and so has length
    // 3.
    const std::string name40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const std::string first32 =
        "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 "
        "74 75 76";
    struct Case {
        Lines args;
        // Applied after the reset and before the run. The values of bt2.name and bt2.article are
        // hex text: 4142 reads back as AB.
        Settings state;
        std::string frame;  // between the wake-up and the run-mode request; "" for none
        std::string out;
        // The status as the parent process gets it. An exit status keeps only 8 bits, hence
        // seenByShell around the failure code.
        int status;
    };
    // The number of words chooses between setting and reading: bt2power and bt2name set with
    // exactly one value, so the rows with two values expect the read frames D2 00 and 1C 00.
    const Case cases[] = {
        {{"bt2inquiryscan", "1280", "11"}, {}, "C5 04 08 00 00 11", "Inquiry scan 08 00 / 00 11\n", STATUS_BT2_DONE},
        {{"bt2pagescan", "1280", "11"}, {}, "C7 04 08 00 00 11", "Page scan 08 00 / 00 11\n", STATUS_BT2_DONE},
        {{"bt2linktout", "20000"}, {}, "C3 02 7D 00", "Link tout 7D 00\n", STATUS_BT2_DONE},
        {{"bt2linktout", "40960"}, {}, "C3 02 00 00", "Link tout 00 00\n", STATUS_BT2_DONE},
        // beyond 32 bits the number saturates, as on the board
        {{"bt2linktout", "2147483647"}, {}, "C3 02 FF FF", "Link tout FF FF\n", STATUS_BT2_DONE},
        {{"bt2linktout", "4294967297"}, {}, "C3 02 FF FF", "Link tout FF FF\n", STATUS_BT2_DONE},
        {{"bt2linktout", "-2147483648"}, {}, "C3 02 00 00", "Link tout 00 00\n", STATUS_BT2_DONE},
        {{"bt2linktout", "-4294967297"}, {}, "C3 02 00 00", "Link tout 00 00\n", STATUS_BT2_DONE},
        {{"bt2power", "-4"}, {}, "D3 02 FF FC", "Power set to -4\n", STATUS_BT2_DONE},
        {{"bt2power", "70000"}, {}, "D3 02 11 70", "Power set to 20\n", STATUS_BT2_DONE},
        {{"bt2power"}, {{"bt2.power", "-4"}}, "D2 00", "BT2 power : -4 dBm\n", STATUS_BT2_DONE},
        {{"bt2power", "4", "5"}, {{"bt2.power", "-4"}}, "D2 00", "BT2 power : -4 dBm\n", STATUS_BT2_DONE},
        {{"bt2rate", "921600"}, {}, "15 05 0A 01 00 08 01", "", STATUS_BT2_DONE},
        {{"bt2rate", "14400"}, {}, "", "Cannot set serial settings, bad value 14400\n", seenByShell(STATUS_BT2_FAILED)},
        {{"bt2rate"}, {{"bt2.speed", "7"}}, "14 00", "BT2 baud rate : 115200 bauds\n", STATUS_BT2_DONE},
        {{"bt2name", "ab"}, {}, "1D 03 61 62 00", "", STATUS_BT2_DONE},
        {{"bt2name", name40}, {}, "1D 20 " + first32, "", STATUS_BT2_DONE},
        {{"bt2name", "a", "b"}, {{"bt2.name", "4142"}}, "1C 00", "AB\r\n", STATUS_BT2_DONE},
        {{"bt2mac"}, {}, "42 00", "00:1a:2b:3c:4d:5e\r\n", STATUS_BT2_DONE},
        {{"bt2art", "x"}, {{"bt2.article", "41727431"}}, "41 00", "Art1\r\n", STATUS_BT2_DONE},
    };
    for (const Case& c : cases) {
        fresh();
        setStates(c.state);
        Result r = unitctl(c.args);
        // The label includes the word count because the same command appears with different
        // numbers of arguments.
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.size();
        // A refused value, such as the rate 14400, is noticed only after the wake-up, so even a
        // row without an operation frame expects two frames.
        Lines expected = c.frame.empty() ? Lines{WAKE_UP, RUN} : Lines{WAKE_UP, c.frame, RUN};
        EXPECT_EQ(sent(), expected) << c.args[0] << " " << c.args.size();
    }
}

// The log of both devices is compared as one list, which fixes the order between pins and frames:
// PIO2 is raised and PIO3 read low before the wake-up goes out, and PIO2 is lowered only after the
// run-mode reply.
TEST_F(Bt2Commands, SequenceOpensHostModeOperatesReturnsToRunModeAndCloses)
{
    Result r = unitctl({"bt2mac"});
    EXPECT_EQ(r.status, STATUS_BT2_DONE);
    // In the reply to 42 00 the length 07 covers the status byte 01 and six address bytes; the
    // other two replies have length 01, for the status alone.
    EXPECT_EQ(traffic(), (Lines{
                             "bt2 open",
                             "bt2 TIOCMBIC RTS",
                             "mirelio " + RAISE_PIO2,
                             "mirelio " + READ_PIO3_LOW,
                             "bt2 > " + WAKE_UP,
                             "bt2 < 01 01 01",
                             "bt2 > 42 00",
                             "bt2 < 42 07 01 02 42 54 32 00 01",
                             "bt2 > " + RUN,
                             "bt2 < 50 01 01",
                             "mirelio " + LOWER_PIO2,
                             "bt2 close",
                         }));
}

// Each call is a process of its own, so a value read back in the second half must have been kept
// by the board and not by the tool.
TEST_F(Bt2Commands, SettingsStayOnTheBoardBetweenRuns)
{
    EXPECT_EQ(unitctl({"bt2name", "kitchen"}).status, 0);
    EXPECT_EQ(unitctl({"bt2power", "-7"}).out, "Power set to -7\n");
    EXPECT_EQ(unitctl({"bt2rate", "230400"}).status, 0);
    EXPECT_EQ(unitctl({"bt2inquiryscan", "2560", "20"}).status, 0);
    // The address is set through devboard because bt2mac only reads it.
    EXPECT_EQ(devboard({"bt2set", "mac", "00:1a:2b:3c:4d:5f"}).status, 0);

    EXPECT_EQ(unitctl({"bt2name"}).out, "kitchen\r\n");
    EXPECT_EQ(unitctl({"bt2power"}).out, "BT2 power : -7 dBm\n");
    EXPECT_EQ(unitctl({"bt2rate"}).out, "BT2 baud rate : 230400 bauds\n");
    EXPECT_EQ(unitctl({"bt2mac"}).out, "00:1a:2b:3c:4d:5f\r\n");
    Result shown = devboard({"bt2"});
    // The closing zero sent with the name is stored as part of it, though bt2name prints the name
    // without it.
    EXPECT_NE(shown.out.find("name: \"kitchen\\x00\"\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("speed: code 8 (230400 bauds)\n"), std::string::npos) << shown.out;
    // The slot counts follow from the 0.625 ms unit: 2560 / 0.625 = 4096 and 20 / 0.625 = 32.
    EXPECT_NE(shown.out.find("inquiry scan: interval 4096 slots (2560 ms), window 32 slots (20 ms)\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("mode: run\nPIO2: low\nPIO3: high\n"), std::string::npos) << shown.out;
}

// The count is checked after the line is opened but before PIO2 is raised, so the log has no pin
// change and no frame. The status is still the one for a finished command; only the text tells the
// caller that nothing was set.
TEST_F(Bt2Commands, MissingValuesOpenAndCloseTheLineWithoutTalkingToTheModule)
{
    const std::pair<Lines, std::string> cases[] = {
        {{"bt2linktout"}, "Must provide the parameter (ms)\n"},
        {{"bt2linktout", "1", "2"}, "Must provide the parameter (ms)\n"},
        {{"bt2pagescan", "1"}, "Must provide the 2 parameters (ms)\n"},
        {{"bt2inquiryscan"}, "Must provide the 2 parameters (ms)\n"},
        {{"bt2inquiryscan", "1", "2", "3"}, "Must provide the 2 parameters (ms)\n"},
    };
    for (const auto& [args, message] : cases) {
        // The board is not reset here, so lines of the previous case would otherwise stay in the
        // list compared below.
        board().clearLog();
        Result r = unitctl(args);
        EXPECT_EQ(r.out, message) << args[0] << " " << args.size();
        EXPECT_EQ(r.status, STATUS_BT2_DONE) << args[0] << " " << args.size();
        EXPECT_EQ(traffic(), (Lines{"bt2 open", "bt2 TIOCMBIC RTS", "bt2 close"})) << args[0] << " " << args.size();
    }
}

// bt2linktout has no value here and still reports the line, which shows that opening comes before
// the argument check.
TEST_F(Bt2Commands, LineThatCannotBeOpenedEndsWith254WithoutALineEnd)
{
    EXPECT_EQ(devboard({"absent", "ttyAT2"}).status, 0);
    for (const Lines& args : {Lines{"bt2mac"}, Lines{"bt2linktout"}, Lines{"bt2name", "x"}}) {
        Result r = unitctl(args);
        EXPECT_EQ(r.out, "Cannot open /dev/ttyAT2") << args[0];
        EXPECT_EQ(r.status, seenByShell(STATUS_BT2_NO_LINE)) << args[0];
    }
    EXPECT_TRUE(traffic().empty());
}

// Positive codes are the status byte of a reply. Negative ones come from checking the reply
// itself: -9 when it is cut short, -10 for a wrong opcode, -12 for length 64 and -14 for length 0.
TEST_F(Bt2Commands, FailedOperationStillReturnsTheModuleToRunMode)
{
    // The 84 and 66 expected below are stray bytes taken for a status, the third byte of a reply:
    // 0x54 in 01 42 54 and 0x42 in 15 01 42.
    struct Case {
        Lines args;
        Settings state;
        std::string out;
    };
    // Nothing discards what a failed exchange left on the line: the rest of
    // the name "BT2-SIM" (01 42 54 ...) or of the article (15 01 42 ...)
    // is taken for the run-mode reply.
    const Case cases[] = {
        {{"bt2art"}, {{"bt2.article", ""}}, "\r\n"},
        {{"bt2mac"}, {{"bt2.fault.only", "0x42"}, {"bt2.fault.status", "2"}}, "Cannot read MAC err=2\n"},
        {{"bt2name"},
         {{"bt2.fault.only", "0x1C"}, {"bt2.fault.length", "64"}},
         "Cannot read local name err=-12\nCannot go to RUN mode, error code 84\n"},
        {{"bt2name"},
         {{"bt2.fault.only", "0x1C"}, {"bt2.fault.length", "0"}},
         "Cannot read local name err=-14\nCannot go to RUN mode, error code 84\n"},
        {{"bt2name", "x"}, {{"bt2.fault.only", "0x1D"}, {"bt2.fault.status", "9"}}, "Cannot set local name err=9\n"},
        {{"bt2art"},
         {{"bt2.fault.only", "0x41"}, {"bt2.fault.opcode", "0x40"}},
         "Cannot read article err=-10\nCannot go to RUN mode, error code 66\n"},
        {{"bt2linktout", "100"},
         {{"bt2.fault.only", "0xC3"}, {"bt2.fault.status", "3"}},
         "Link tout 00 A0\nCannot set link timeout, error code 3\n"},
        {{"bt2rate"}, {{"bt2.speed", "15"}}, "Cannot read serial settings, unknown speed code 15\n"},
        {{"bt2power"},
         {{"bt2.fault.only", "0xD2"}, {"bt2.fault.short", "4"}},
         "Cannot read default power, error code -9\n"},
    };
    for (const Case& c : cases) {
        // Without the reset, the faults of one case would still act in the next.
        fresh();
        setStates(c.state);
        Result r = unitctl(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, seenByShell(STATUS_BT2_FAILED)) << c.args[0];
        Lines received = sent();
        // Wake-up, operation and a single run-mode request: once the operation has failed, a
        // failing run-mode request is not repeated. The assertion also keeps back() off an empty
        // list.
        ASSERT_EQ(received.size(), 3u) << c.args[0];
        EXPECT_EQ(received.back(), RUN) << c.args[0];
        EXPECT_EQ(traffic().back(), "bt2 close") << c.args[0];
        std::string shown = devboard({"bt2"}).out;
        EXPECT_NE(shown.find("mode: run\nPIO2: low"), std::string::npos) << c.args[0] << "\n" << shown;
    }
}

// The first refusal turns a good run into a failed one, and the failure path then sends its own
// run-mode request, so both the message and RUN appear twice.
TEST_F(Bt2Commands, RunModeIsTriedTwiceWhenItFailsAfterAGoodOperation)
{
    // Limiting the fault to opcode 0x50 lets the wake-up and the link timeout succeed first.
    setStates({{"bt2.fault.only", "0x50"}, {"bt2.fault.silent", "1"}});
    Result r = unitctl({"bt2linktout", "20000"});
    EXPECT_EQ(r.out, "Link tout 7D 00\nCannot go to RUN mode, error code -9\nCannot go to RUN mode, error code -9\n");
    EXPECT_EQ(r.status, seenByShell(STATUS_BT2_FAILED));
    EXPECT_EQ(sent(), (Lines{WAKE_UP, "C3 02 7D 00", RUN, RUN}));
}

// The MAC request 42 00 must not go out once host mode is refused, but the run-mode request still
// does.
TEST_F(Bt2Commands, HostModeRefusedEndsWith255AfterRunMode)
{
    setStates({{"bt2.fault.only", "0x01"}, {"bt2.fault.status", "2"}});
    Result r = unitctl({"bt2mac"});
    EXPECT_EQ(r.out, "Cannot go to Host mode, error code 2\n");
    EXPECT_EQ(r.status, seenByShell(STATUS_BT2_FAILED));
    EXPECT_EQ(sent(), (Lines{WAKE_UP, RUN}));
}

TEST_F(Bt2Commands, Pio3StuckHighGivesUpAfterFiftyReadsWithoutAFrame)
{
    EXPECT_EQ(devboard({"bt2fault", "pio3_high"}).status, 0);
    // The measured span includes starting and ending the process, so only a lower bound can be
    // checked.
    auto start = std::chrono::steady_clock::now();
    Result r = unitctl({"bt2mac"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000)) << "50 pauses of 100 ms";
    EXPECT_EQ(r.out, "Cannot go to Host mode, no disconnect\n");
    EXPECT_EQ(r.status, seenByShell(STATUS_BT2_FAILED));
    Lines lines = traffic("mirelio");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), READ_PIO3_HIGH), 50);
    auto lowered = std::find(lines.begin(), lines.end(), LOWER_PIO2);
    // Stops the test before an end iterator is dereferenced below.
    ASSERT_NE(lowered, lines.end());
    EXPECT_EQ(*(lowered - 1), READ_PIO3_HIGH) << "PIO2 lowered right after the last read";
    // Only the run-mode request of the failure path reached the module.
    EXPECT_EQ(sent(), Lines{RUN});
}

TEST_F(Bt2Commands, DevboardShowsTheFramesAndSetsFaults)
{
    EXPECT_EQ(devboard({"bt2fault", "status", "0"}).status, 0);
    EXPECT_EQ(devboard({"bt2fault", "opcode", "0x33"}).status, 0);
    // Restricts the faults to the page scan request, so the wake-up and run-mode requests get
    // their normal replies.
    EXPECT_EQ(devboard({"bt2fault", "only", "0xC7"}).status, 0);
    // The unknown fault name is refused and leaves the three faults above in force, as the listing
    // below confirms.
    EXPECT_EQ(devboard({"bt2fault", "bogus"}).status, 2);
    // Accepted for its status 0 although its opcode differs.
    EXPECT_EQ(unitctl({"bt2pagescan", "0", "0"}).status, 0);
    Result log = devboard({"bt2log"});
    EXPECT_NE(log.out.find("> C7 04 00 00 00 00\n< 33 01 00\n"), std::string::npos) << log.out;
    EXPECT_NE(devboard({"bt2"}).out.find("faults: opcode=0x33 status=0 only=0xC7\n"), std::string::npos);
    EXPECT_EQ(devboard({"bt2fault", "clear"}).status, 0);
    EXPECT_NE(devboard({"bt2"}).out.find("faults: none\n"), std::string::npos);
}
