// SPDX-License-Identifier: MIT
// The BT2 protocol and operations in-process, against the simulated module
// on its pty.
#include "unitctl/bluetooth/btconfig.h"
#include "sim/models/bt2module.h"
#include "tests/support/board_fixture.h"
#include "tests/support/bt2_traffic.h"
#include "tests/support/capture.h"
#include "util/utilmirel.h"
#include "util/utilserial.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using testsupport::BoardTest;
using Lines = std::vector<std::string>;

namespace {

using Clock = std::chrono::steady_clock;
using Settings = std::vector<std::pair<std::string, std::string>>;

using namespace testsupport::bt2;

// Opens the board interface before the module's serial line and closes the line in the destructor.
// The constructor uses EXPECT because the fatal ASSERT macros return from the function, which a
// constructor does not allow. A test may close the line itself, since closing again is accepted
// and returns 1.
class Bt2Test : public BoardTest {
protected:
    Bt2Test()
    {
        EXPECT_EQ(MirelOpenAtomic(), 0);
        EXPECT_EQ(bt2_open("/dev/ttyAT2", 38400), 1);
    }
    ~Bt2Test() override { bt2_close(); }

    // The module as it is after the host-mode handshake, without its pauses.
    void hostMode() const
    {
        // PIO2 is raised as the handshake would do, because tests check whether it is still high
        // afterwards. The log is cleared last so that these steps do not appear in it.
        setState("bt2.mode", "host");
        setBT2_PIO2(1);
        board().clearLog();
    }

    void setStates(const Settings& settings) const
    {
        for (const auto& [key, value] : settings)
            setState(key, value);
    }

    // Back to a quiet line and a well-behaved module between cases.
    void reset() const
    {
        // Swallows up to 64 bytes that a rejected reply left on the line; otherwise they would be
        // taken for the start of the next reply.
        uint8_t junk[64];
        SerialWaitData(iFD, sizeof junk, 50, junk);
        // Iterates over a copy because erasing would disturb a loop over the state's own entries.
        // Only the bt2.fault. keys go; name, speed, power and address stay as earlier cases left
        // them.
        board().update([](sim::State& state) {
            const sim::State before = state;
            for (const auto& [key, value] : before.entries())
                if (key.rfind("bt2.fault.", 0) == 0)
                    state.erase(key);
        });
        hostMode();
    }

    // Frames the module received ("> ") or sent ("< "), in order.
    Lines frames(const std::string& direction) const { return testsupport::bt2::frames(traffic("bt2"), direction); }

    bool pio2High() const { return (board().read().get("mirelio.pio.fffff600.out") & 0x20000000) != 0; }

    // Returns what the call printed to stdout and hands its result back through the reference, so
    // the text must be fetched before the result is checked.
    static std::string output(const std::function<int()>& call, int& result)
    {
        return testsupport::captured([&] { result = call(); }).out;
    }
};

std::string hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += sim::format(i == 0 ? "%02X" : " %02X", bytes[i]);
    return text;
}

// Truncates to whole milliseconds, so a check for at least 100 does not pass on 99.9.
long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST_F(Bt2Test, OpenDropsRtsAndCloseForgetsTheLine)
{
    EXPECT_EQ(bt2_isOpen(), 1);
    EXPECT_EQ(traffic("bt2"), (Lines{"open", "TIOCMBIC RTS"}));
    EXPECT_EQ(bt2_close(), 1);
    EXPECT_EQ(iFD, -1);
    EXPECT_EQ(bt2_isOpen(), 0);
    EXPECT_EQ(bt2_close(), 1);

    // A failed open returns 0 and leaves iFD at -1. The last log entry is still the earlier close,
    // so neither this attempt nor the close after it left a trace.
    setState("absent./dev/ttyAT2", "1");
    EXPECT_EQ(bt2_open("/dev/ttyAT2", 38400), 0);
    EXPECT_EQ(iFD, -1);
    EXPECT_EQ(bt2_close(), 1);
    EXPECT_EQ(traffic("bt2").back(), "close");
}

TEST_F(Bt2Test, HostModeRaisesPio2ThenSendsTheWakeUpOncePio3IsLow)
{
    board().clearLog();
    // Measured in real time, as the call has to contain the pause. The log then fixes the order:
    // PIO2 raised, PIO3 read as low, wake-up frame, reply.
    auto start = Clock::now();
    EXPECT_EQ(setHostMode(), 1);
    EXPECT_GE(msSince(start), 100) << "the pause after PIO3 dropped";
    EXPECT_EQ(traffic(),
              (Lines{"mirelio " + RAISE_PIO2, "mirelio " + READ_PIO3_LOW, "bt2 > " + WAKE_UP, "bt2 < 01 01 01"}));
    EXPECT_TRUE(pio2High());
    EXPECT_EQ(board().read().text("bt2.mode"), "host");
}

TEST_F(Bt2Test, HostModeKeepsReadingPio3UntilTheModuleDropsIt)
{
    // Holds PIO3 high so that setHostMode keeps polling. The call blocks this thread, which is why
    // a second one has to play the module.
    setState("bt2.fault.pio3_high", "1");
    board().clearLog();
    std::thread module([this] {
        auto reads = [this] {
            Lines lines = traffic("mirelio");
            return std::count(lines.begin(), lines.end(), READ_PIO3_HIGH);
        };
        // The limit makes the thread release the pin after 10 seconds even if it has not seen
        // three reads, so the test can still end.
        auto end = Clock::now() + std::chrono::seconds(10);
        while (reads() < 3 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        board().update([](sim::State& state) {
            state.erase("bt2.fault.pio3_high");
            sim::bt2FollowPins(state);
        });
    });
    EXPECT_EQ(setHostMode(), 1);
    module.join();
    Lines lines = traffic();
    // Asked without a device, traffic() puts the device name before each entry, hence the prefixes
    // here and their absence in the thread. The search also bounds the count below: the three high
    // reads must come before the wake-up.
    auto wake = std::find(lines.begin(), lines.end(), "bt2 > " + WAKE_UP);
    ASSERT_NE(wake, lines.end());
    EXPECT_EQ(*(wake - 1), "mirelio " + READ_PIO3_LOW);
    EXPECT_GE(std::count(lines.begin(), wake, "mirelio " + READ_PIO3_HIGH), 3);
}

TEST_F(Bt2Test, HostModeAcceptsItsHeadOrStatusZeroAndReportsOtherReplies)
{
    struct Case {
        Settings faults;
        std::string out;
        int result;
    };
    // A reply is good if it equals the expected head or if its status byte is 0. Otherwise the
    // status byte is the error code: 2 when it was changed to 2, and still 1 when just the opcode
    // differs. A cut-off or absent reply gives -9.
    const Case cases[] = {
        {{{"bt2.fault.status", "0"}}, "", 1},
        {{{"bt2.fault.status", "2"}}, "Cannot go to Host mode, error code 2\n", 0},
        {{{"bt2.fault.opcode", "2"}}, "Cannot go to Host mode, error code 1\n", 0},
        {{{"bt2.fault.short", "2"}}, "Cannot go to Host mode, error code -9\n", 0},
        {{{"bt2.fault.silent", "1"}}, "Cannot go to Host mode, error code -9\n", 0},
    };
    for (const Case& c : cases) {
        reset();
        // reset() leaves the module in host mode with PIO2 high, so each case first goes back to
        // run mode. The log is cleared after that, or the lowering done here would show up in it.
        setState("bt2.mode", "run");
        setBT2_PIO2(0);
        setStates(c.faults);
        board().clearLog();
        int result = -1;
        EXPECT_EQ(output(setHostMode, result), c.out) << c.faults[0].first;
        EXPECT_EQ(result, c.result) << c.faults[0].first;
        EXPECT_EQ(frames("> "), Lines{WAKE_UP}) << c.faults[0].first;
        // PIO2 stays raised only after success; a failed handshake lowers it as its last board
        // access.
        EXPECT_EQ(pio2High(), c.result == 1) << c.faults[0].first;
        if (c.result == 0) {
            EXPECT_EQ(traffic("mirelio").back(), LOWER_PIO2) << c.faults[0].first;
        }
    }
}

TEST_F(Bt2Test, RunModeLowersPio2WhateverTheModuleAnswers)
{
    hostMode();
    int result = -1;
    EXPECT_EQ(output(setRunMode, result), "");
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(pio2High());
    EXPECT_EQ(board().read().text("bt2.mode"), "run");

    // Without a reply the call reports failure, yet PIO2 still drops. The single log entry shows
    // that the command is not repeated.
    hostMode();
    setState("bt2.fault.silent", "1");
    EXPECT_EQ(output(setRunMode, result), "Cannot go to RUN mode, error code -9\n");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(pio2High());
    EXPECT_EQ(traffic("bt2"), (Lines{"> 50 00 (no reply: silent)"}));
}

TEST_F(Bt2Test, VariableLengthExchangeReadsOnlyWhatTheReplyAnnounces)
{
    struct Case {
        Settings faults;
        int result;
        std::string data;  // the caller's buffer afterwards
        std::string next;  // what is left on the line
    };
    // Two hex digits stand for one byte: the 6 address bytes and 56 bytes of 77 make up the 62 of
    // BT2_MAX_DATA.
    const std::string untouched = "EE EE EE EE EE EE";
    // The status and these 62 bytes make the largest reply, length byte 63.
    const std::string longest = "001a2b3c4d5e" + std::string(size_t{2} * (BT2_MAX_DATA - 6), '7');
    // The normal reply is 42 07 01 and six data bytes: opcode, length, status, data. The length
    // counts the status, so the result is length - 1. A wrong opcode ends the exchange with
    // everything from 07 on still on the line, a length of 64 or 0 with everything from the status
    // on. Length 3 takes 01 00 1A, returns 2 and leaves 2B 3C 4D 5E. A failed exchange, even one
    // cut off inside the data, does not touch the buffer.
    const Case cases[] = {
        {{}, 6, "00 1A 2B 3C 4D 5E", ""},
        {{{"bt2.fault.length", "64"}}, BT2_ERR_TOO_LONG, untouched, "01 00 1A 2B 3C 4D 5E"},
        {{{"bt2.fault.length", "0"}}, BT2_ERR_NO_STATUS, untouched, "01 00 1A 2B 3C 4D 5E"},
        {{{"bt2.fault.length", "3"}}, 2, "00 1A EE EE EE EE", "2B 3C 4D 5E"},
        {{{"bt2.fault.opcode", "0x43"}}, BT2_ERR_OPCODE, untouched, "07 01 00 1A 2B 3C 4D 5E"},
        {{{"bt2.fault.status", "2"}}, BT2_ERR_STATUS - 2, untouched, ""},
        {{{"bt2.fault.status", "255"}}, BT2_ERR_STATUS - 255, untouched, ""},
        {{{"bt2.fault.status", "0"}}, 0, untouched, ""},
        {{{"bt2.fault.short", "1"}}, BT2_ERR_NO_LENGTH, untouched, ""},
        {{{"bt2.fault.short", "5"}}, BT2_ERR_SHORT, untouched, ""},
        {{{"bt2.fault.silent", "1"}}, BT2_ERR_NO_REPLY, untouched, ""},
        {{{"bt2.mac", longest}}, static_cast<int>(BT2_MAX_DATA), "00 1A 2B 3C 4D 5E", ""},
    };
    for (const Case& c : cases) {
        reset();
        // The address is not a fault key, so reset() keeps it. It is set before the case's own
        // settings because the last case replaces it.
        setState("bt2.mac", "001a2b3c4d5e");
        setStates(c.faults);
        uint8_t data[BT2_MAX_DATA];
        memset(data, 0xEE, sizeof data);
        std::string what = c.faults.empty() ? "none" : c.faults[0].first + "=" + c.faults[0].second;
        EXPECT_EQ(doCommandV(cmd_readMAC, 2, data), c.result) << what;
        EXPECT_EQ(hex(data, 6), c.data) << what;
        uint8_t rest[16];
        unsigned left = SerialWaitData(iFD, sizeof rest, 100, rest);
        EXPECT_EQ(hex(rest, left), c.next) << what;
    }
    // A refused status is encoded as BT2_ERR_STATUS minus the status, and bt2ErrorCode turns it
    // back into the plain byte for the messages. A code such as BT2_ERR_NO_STATUS passes
    // unchanged.
    EXPECT_EQ(bt2ErrorCode(BT2_ERR_STATUS - 2), 2);
    EXPECT_EQ(bt2ErrorCode(BT2_ERR_STATUS - 255), 255);
    EXPECT_EQ(bt2ErrorCode(BT2_ERR_NO_STATUS), BT2_ERR_NO_STATUS);
}

TEST_F(Bt2Test, GeneralFixedLengthExchangeComparesItsHeadAndCopiesTheRest)
{
    struct Case {
        Settings faults;
        int replyLength, compare;
        int result;
        std::string data;
    };
    const std::string untouched = "EE EE EE EE EE EE";
    // The first bytes of the reply, as many as compare says, must match the head. The copied data
    // starts right after the status and is replyLength - compare bytes long: 8 and 3 give 05 01 00
    // 08 01, 8 and 5 give 05 01 00. On a mismatch the status byte decides: 0 accepts the reply
    // anyway, otherwise it is the result. So speed code 6, compared over five bytes, returns 1,
    // the status of a good reply.
    const Case cases[] = {
        {{}, 8, 3, 0, "05 01 00 08 01 EE"},
        {{}, 8, 5, 0, "05 01 00 EE EE EE"},
        {{{"bt2.fault.opcode", "0x77"}}, 8, 3, 1, untouched},
        {{{"bt2.fault.opcode", "0x77"}, {"bt2.fault.status", "0"}}, 8, 3, 0, "05 01 00 08 01 EE"},
        {{{"bt2.fault.status", "9"}}, 8, 3, 9, untouched},
        {{{"bt2.fault.short", "7"}}, 8, 3, BT2_ERR_NO_REPLY, untouched},
        {{}, 66, 3, BT2_ERR_TOO_LONG, untouched},
        {{}, 2, 2, BT2_ERR_TOO_LONG, untouched},
        {{{"bt2.speed", "6"}}, 8, 5, 1, untouched},  // the compared part reaches into the data
    };
    // The reply 14 06 01 05 01 00 08 01 of a module at speed code 5.
    const uint8_t head[] = {0x14, 0x06, 0x01, 0x05, 0x01};
    for (const Case& c : cases) {
        reset();
        setStates(c.faults);
        uint8_t data[8];
        memset(data, 0xEE, sizeof data);
        EXPECT_EQ(doCommand(cmd_readserialsettings, 2, head, c.replyLength, c.compare, data), c.result)
            << c.replyLength << "/" << c.compare;
        EXPECT_EQ(hex(data, 6), c.data) << c.replyLength << "/" << c.compare;
        // Lengths 66 and 2 are refused before anything is sent; the other cases send one frame,
        // whether they fail or not.
        EXPECT_EQ(frames("> ").size(), c.result == BT2_ERR_TOO_LONG ? 0u : 1u);
    }
}

TEST_F(Bt2Test, OperationsSendTheirFramesAndPrintTheirLines)
{
    int32_t speed = -1;
    int16_t power = -1;
    char text[80];
    uint8_t bytes[80];
    const std::string name40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const std::string name255(255, 'n');
    std::string thirtyTwoN;
    for (int i = 0; i < 32; ++i)
        thirtyTwoN += " 6E";
    const std::string first32 =
        "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 "
        "75 76";
    struct Case {
        const char* what;
        std::function<int()> call;
        std::string sent;  // "" when nothing is sent
        std::string out;
        int result;
    };
    // The order of the rows matters, since reset() keeps the module's settings: the reads return
    // what earlier rows stored, 3686400 from the top speed, 20 from the second power row and 32
    // characters of the 40-character name. Times go out as 16-bit slot counts: 1280 ms is 2048 =
    // 08 00, 11 ms is 17 = 00 11, and 40960 ms is 65536, whose low 16 bits are 00 00. A short name
    // counts its NUL, so "ab" has length 3, while long names are cut to 32 bytes.
    const Case cases[] = {
        {"inquiry scan", [] { return setInqScan(1280, 11); }, "C5 04 08 00 00 11", "Inquiry scan 08 00 / 00 11\n", 1},
        {"page scan", [] { return setPageScan(2560, 640); }, "C7 04 10 00 04 00", "Page scan 10 00 / 04 00\n", 1},
        {"link timeout", [] { return setLinkTimeout(20000); }, "C3 02 7D 00", "Link tout 7D 00\n", 1},
        {"link timeout wraps", [] { return setLinkTimeout(40960); }, "C3 02 00 00", "Link tout 00 00\n", 1},
        {"throughput", setTroughputMode, "C1 01 01", "", 1},
        {"latency", setLatencyMode, "C1 01 02", "", 1},
        {"speed", [] { return setSerialSettings(921600); }, "15 05 0A 01 00 08 01", "", 1},
        {"top speed", [] { return setSerialSettings(3686400); }, "15 05 0E 01 00 08 01", "", 1},
        {"bad speed", [] { return setSerialSettings(14400); }, "", "Cannot set serial settings, bad value 14400\n", 0},
        {"speed 0", [] { return setSerialSettings(0); }, "", "Cannot set serial settings, bad value 0\n", 0},
        {"power", [] { return setDefaultPower(-4); }, "D3 02 FF FC", "Power set to -4\n", 1},
        {"power as kept", [] { return setDefaultPower(4464); }, "D3 02 11 70", "Power set to 20\n", 1},
        {"short name", [] { return setLocalName("ab"); }, "1D 03 61 62 00", "", 1},
        {"long name", [&] { return setLocalName(name40.c_str()); }, "1D 20 " + first32, "", 1},
        // The module keeps the 32 bytes, without a NUL among them.
        {"read name", [&] { return readLocalName(text); }, "1C 00", "0123456789abcdefghijklmnopqrstuv\r\n", 1},
        {"longer name", [&] { return setLocalName(name255.c_str()); }, "1D 20" + thirtyTwoN, "", 1},
        {"read speed", [&] { return readSerialSettings(&speed); }, "14 00", "BT2 baud rate : 3686400 bauds\n", 1},
        {"read power", [&] { return readDefaultPower(&power); }, "D2 00", "BT2 power : 20 dBm\n", 1},
        {"mac", [&] { return readMAC(bytes); }, "42 00", "00:1a:2b:3c:4d:5e\r\n", 1},
        {"article", [&] { return readArticle(text); }, "41 00", "BT2 simulated module\r\n", 20},
    };
    setState("bt2.mac", "001a2b3c4d5e");
    for (const Case& c : cases) {
        reset();
        int result = -1;
        EXPECT_EQ(output(c.call, result), c.out) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(frames("> "), c.sent.empty() ? Lines{} : Lines{c.sent}) << c.what;
    }
    EXPECT_EQ(speed, 3686400);
    EXPECT_EQ(power, 20);
    // The 20 characters land in the buffer that held the 32-character name, so equality shows that
    // the article is terminated.
    EXPECT_EQ(text, std::string("BT2 simulated module"));
}

TEST_F(Bt2Test, ReadsStoreOnlyWhatAnAcceptedReplyCarried)
{
    int32_t speed = -1;
    int16_t power = -1;
    char text[80];
    uint8_t bytes[80];
    struct Case {
        const char* what;
        Settings state;
        std::function<int()> call;
        std::string out;
        int result;
        bool pio2;  // PIO2 still raised afterwards
    };
    // Results are 1 or 0, except that readArticle returns the length and uses -1 for failure, as 0
    // is an empty article. readSerialSettings and readDefaultPower lower PIO2 when they fail; the
    // other operations here leave it raised. The scan and link timeout setters print their values
    // before the answer is judged, so that line appears even when the module refuses.
    const Case cases[] = {
        {"speed code 7",
         {{"bt2.speed", "7"}},
         [&] { return readSerialSettings(&speed); },
         "BT2 baud rate : 115200 bauds\n",
         1,
         true},
        {"speed code 0",
         {{"bt2.speed", "0"}},
         [&] { return readSerialSettings(&speed); },
         "BT2 baud rate : 0 bauds\n",
         1,
         true},
        {"status 0, other head",
         {{"bt2.speed", "6"}, {"bt2.fault.opcode", "0x77"}, {"bt2.fault.length", "1"}, {"bt2.fault.status", "0"}},
         [&] { return readSerialSettings(&speed); },
         "BT2 baud rate : 57600 bauds\n",
         1,
         true},
        {"speed code 15",
         {{"bt2.speed", "15"}},
         [&] { return readSerialSettings(&speed); },
         "Cannot read serial settings, unknown speed code 15\n",
         0,
         false},
        {"speed refused",
         {{"bt2.fault.status", "4"}},
         [&] { return readSerialSettings(&speed); },
         "Cannot read serial settings, error code 4\n",
         0,
         false},
        {"power -4", {{"bt2.power", "-4"}}, [&] { return readDefaultPower(&power); }, "BT2 power : -4 dBm\n", 1, true},
        {"power short",
         {{"bt2.fault.short", "4"}},
         [&] { return readDefaultPower(&power); },
         "Cannot read default power, error code -9\n",
         0,
         false},
        {"set power refused",
         {{"bt2.fault.status", "3"}},
         [] { return setDefaultPower(1); },
         "Cannot set default power, error code 3\n",
         0,
         true},
        {"setting refused",
         {{"bt2.fault.status", "7"}},
         [] { return setLinkTimeout(20000); },
         "Link tout 7D 00\nCannot set link timeout, error code 7\n",
         0,
         true},
        {"setting, status 0",
         {{"bt2.fault.opcode", "0x99"}, {"bt2.fault.status", "0"}},
         [] { return setInqScan(0, 0); },
         "Inquiry scan 00 00 / 00 00\n",
         1,
         true},
        {"throughput silent",
         {{"bt2.fault.silent", "1"}},
         setTroughputMode,
         "Cannot set troughput mode, error code -9\n",
         0,
         true},
        {"latency refused",
         {{"bt2.fault.status", "9"}},
         setLatencyMode,
         "Cannot set latency mode, error code 9\n",
         0,
         true},
        {"page scan wrong opcode",
         {{"bt2.fault.opcode", "0xC5"}},
         [] { return setPageScan(0, 0); },
         "Page scan 00 00 / 00 00\nCannot set Page Scan, error code 1\n",
         0,
         true},
        {"speed refused by module",
         {{"bt2.fault.status", "3"}},
         [] { return setSerialSettings(2400); },
         "Cannot set serial settings, error code 3\n",
         0,
         true},
        {"mac refused",
         {{"bt2.fault.status", "2"}},
         [&] { return readMAC(bytes); },
         "Cannot read MAC err=2\n",
         0,
         true},
        {"mac without data", {{"bt2.mac", ""}}, [&] { return readMAC(bytes); }, "\r\n", 1, true},
        {"name without status",
         {{"bt2.fault.length", "0"}},
         [&] { return readLocalName(text); },
         "Cannot read local name err=-14\n",
         0,
         true},
        {"name with NUL", {{"bt2.name", "61620063"}}, [&] { return readLocalName(text); }, "ab\r\n", 1, true},
        {"name refused",
         {{"bt2.fault.status", "4"}},
         [] { return setLocalName("x"); },
         "Cannot set local name err=4\n",
         0,
         true},
        {"article refused",
         {{"bt2.fault.status", "200"}},
         [&] { return readArticle(text); },
         "Cannot read article err=200\n",
         -1,
         true},
        {"article empty", {{"bt2.article", ""}}, [&] { return readArticle(text); }, "\r\n", 0, true},
        {"article too long",
         {{"bt2.fault.length", "64"}},
         [&] { return readArticle(text); },
         "Cannot read article err=-12\n",
         -1,
         true},
    };
    for (const Case& c : cases) {
        reset();
        setStates(c.state);
        // Back to the markers, so that a value stored by an earlier case cannot pass for one
        // stored here.
        speed = -1;
        power = -1;
        int result = 0;
        EXPECT_EQ(output(c.call, result), c.out) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(pio2High(), c.pio2) << c.what;
        // Picks the failing cases by the start of their label, so a new failing speed read is
        // covered only if its label begins with "speed".
        if (std::string(c.what).rfind("speed", 0) == 0 && c.result == 0) {
            EXPECT_EQ(speed, -1) << c.what << ": nothing stored on failure";
        }
        // The module's name is 61 62 00 63. The 33 bytes are the 32 of the longest name plus a
        // terminator: the 63 behind the NUL is not kept, and the remainder is zero.
        if (std::string(c.what) == "name with NUL") {
            EXPECT_EQ(std::string(text, 33), std::string("ab") + std::string(31, '\0'));
        }
    }
}

TEST(SlotConversion, TruncatesSixteenTenthsIn32BitArithmetic)
{
    // The product with 16 wraps in 32 bits, then the division by 10 cuts toward zero: 11 gives 176
    // / 10 = 17, -11 gives -17, and 0x7FFFFFFF gives -16 / 10 = -1.
    const std::pair<int32_t, int32_t> cases[] = {
        {1280, 2048}, {11, 17}, {20000, 32000}, {40960, 65536}, {0, 0}, {-1, -1}, {-11, -17}, {0x7FFFFFFF, -1},
    };
    for (auto [ms, slots] : cases)
        EXPECT_EQ(msToSlots(ms), slots) << ms;
}
