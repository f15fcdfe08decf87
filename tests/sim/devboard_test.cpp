// SPDX-License-Identifier: MIT
// The devboard command as people meet it: help, bad input, a missing board,
// state that cannot be written, the summary and the decoded traffic.
#include "tests/support/system_fixture.h"

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

using testsupport::Result;
using testsupport::SystemTest;

// Runs the command-line tools as child processes against the fixture's board directory and checks
// exit status, both outputs and what the board holds afterwards. A test usually brings the board
// into a state through devboard or unitctl commands, then reads it back through show, log or the
// state file itself. The tests expect status 2 for input that devboard refuses and 1 for a request
// that is well formed but cannot be carried out. Names listed in help texts are parsed and fed
// back to the tool, so that help and behaviour are held to each other.
class Devboard : public SystemTest {};

namespace {

// The first word of each "  NAME  help" line of a --help text.
std::vector<std::string> listedNames(const std::string& help)
{
    std::vector<std::string> names;
    std::istringstream lines(help);
    // The length passed to substr runs from column 2 to the next blank; on a line with no further
    // blank it is huge and substr stops at the line's end. A line indented by more than two blanks
    // gives an empty name, so help text with deeper continuation lines would put "" into the list.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) == 0)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

// The first group of each line of `text` that `pattern` matches whole.
std::vector<std::string> matchingLines(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    // The match holds iterators into `line`, so its group must be copied out before the next
    // getline overwrites the string; push_back does that by making a string of it. A pattern
    // without a group would give empty strings.
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, match, pattern))
            found.push_back(match[1]);
    return found;
}

}  // namespace

// Each row damages or keeps a fresh board, runs one command and expects a refusal: the status, a
// part of the message, nothing on standard output and a state file that reads the same as before.
TEST_F(Devboard, BadInputIsRefusedWithAMessageAndAStatus)
{
    const std::string dir = board().dir();
    struct Case {
        std::string what;
        std::string tool;
        std::vector<std::string> args;
        std::function<void()> setup;
        int status;
        std::string err;  // a part of standard error
    };
    auto none = [] {};
    // Without its state file a directory no longer counts as a board, which is what the "no board
    // in" rows rely on.
    auto uninitialised = [&] { ASSERT_EQ(remove((dir + "/state").c_str()), 0); };
    // A directory where the board wants a file: no write gets through, as root neither.
    auto inTheWay = [&](const char* name) {
        // The inner lambda runs later, from the loop over the cases, when this call has returned.
        // It therefore captures by value; a reference to `name` would dangle by then.
        return [=] {
            // The result is ignored because the file need not exist yet. The mkdir after it must
            // succeed, or the row would test an ordinary board.
            remove((dir + "/" + name).c_str());
            ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
        };
    };
    // The part of the message that devboard and unitctl-sim share; each row puts the name of its
    // own tool before it.
    const std::string noBoard = "no board in " + dir + " (make one with: devboard init)\n";
    // Some values sit right at a limit: 4294967296 is 2 to the power 32, the first number that
    // does not fit 32 bits, and "0x" is a prefix with no digit after it. In "200:4 100:20" each
    // entry is fine by itself, but time 100 comes after time 200.
    const Case cases[] = {
        {"uninitialised board", "devboard", {"connected", "1"}, uninitialised, 1, "devboard: " + noBoard},
        {"uninitialised board", "devboard", {"power", "4"}, uninitialised, 1, "devboard: " + noBoard},
        {"uninitialised board", "unitctl-sim", {"usbconnected"}, uninitialised, 248, "unitctl-sim: " + noBoard},
        {"unknown verb", "devboard", {"conected", "1"}, none, 2, "devboard: unknown verb conected"},
        {"unknown fault", "devboard", {"fail", "mirelio.BATERY"}, none, 2, "unknown fault mirelio.BATERY; faults: "},
        {"fault of an unknown register", "devboard", {"fail", "gauge.47A"}, none, 2, "unknown fault gauge.47A"},
        {"fault switch not 0 or 1", "devboard", {"fail", "gauge", "2"}, none, 2, "usage: devboard fail"},
        {"key with =", "devboard", {"set", "mirelio.usb_mode=2", "1"}, none, 2, "bad state key \"mirelio.usb_mode=2\""},
        {"key with a blank", "devboard", {"set", "usb mode", "1"}, none, 2, "bad state key \"usb mode\""},
        {"empty key", "devboard", {"set", "", "1"}, none, 2, "bad state key \"\""},
        {"value with a line feed",
         "devboard",
         {"set", "mirelio.led", "1\nusb_mode=2"},
         none,
         2,
         "may not hold a line end"},
        {"key events out of order",
         "devboard",
         {"set", "keyb.schedule", "200:4 100:20"},
         none,
         2,
         "devboard: bad value for keyb.schedule: MS:CODE, MS:CODE* or MS:hangup"},
        {"not a number", "devboard", {"power", "0x"}, none, 2, "not a number: 0x"},
        {"number out of range", "devboard", {"power", "4294967296"}, none, 2, "not a number: 4294967296"},
        {"gadget attribute", "devboard", {"connected", "yes"}, none, 2, "not a number: yes"},
        {"unknown node", "devboard", {"absent", "mirelo"}, none, 2, "no such device node: /dev/mirelo"},
        {"state not writable",
         "devboard",
         {"power", "4"},
         inTheWay("state.new"),
         1,
         "devboard: cannot write " + dir + "/state.new: Is a directory"},
        {"lock not possible",
         "devboard",
         {"power", "4"},
         inTheWay("lock"),
         1,
         "devboard: cannot lock " + dir + "/lock: Is a directory"},
        {"gadget attribute not writable",
         "devboard",
         {"connected", "1"},
         inTheWay("sys/devices/platform/at91_udc/gadget/connected.new"),
         1,
         "cannot write"},
    };
    for (const Case& c : cases) {
        // Rows must not depend on each other: the init gives back the state file that an earlier
        // row may have removed.
        ASSERT_TRUE(board().init());
        c.setup();
        // Read after the setup, so that the comparison below sees what the command did and not
        // what the setup did.
        std::string before = testsupport::readFile(dir + "/state");
        Result r = testsupport::run(c.tool, c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(testsupport::readFile(dir + "/state"), before) << c.what;
        // Clears the directories that inTheWay made, since one left behind would make a later row
        // fail for the wrong reason. rmdir does not remove a regular file, so a real lock file of
        // the board stays, and its failure on rows that made no directory does not matter.
        for (const char* name : {"state.new", "lock", "sys/devices/platform/at91_udc/gadget/connected.new"})
            rmdir((dir + "/" + name).c_str());
    }
}

TEST_F(Devboard, NumbersAreDecimalOrHexNeverOctal)
{
    // Read as octal, 010 would be 8. It has to arrive as ten, which the state file holds as
    // 0x0000000a.
    ASSERT_EQ(devboard({"power", "010"}).status, 0);
    EXPECT_EQ(board().read().text("mirelio.power_status"), "0x0000000a");
    // The same rule for a value stored through set: reading it back as a number gives 10, not 8.
    ASSERT_EQ(devboard({"set", "gauge.ready_after", "010"}).status, 0);
    EXPECT_EQ(board().read().get("gauge.ready_after"), 10u);
    // The switch of a fault is parsed as a number too, so 0x1 turns it on just as 1 does.
    ASSERT_EQ(devboard({"fail", "mirelio.BATTERY", "0x1"}).status, 0);
    EXPECT_TRUE(board().read().flag("fail.mirelio.BATTERY"));
}

TEST_F(Devboard, EveryVerbHasHelpAndTheGroupedListNamesThemAll)
{
    Result all = devboard({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* group : {"\nThe board:\n", "\nBattery and screen:\n", "\nThe BT2 module:\n", "\nBoard scripts:\n"})
        EXPECT_NE(all.out.find(group), std::string::npos) << group;
    // The verbs come from the tool's own list, so a verb added there is checked here without a
    // change to this test.
    std::vector<std::string> verbs = listedNames(all.out);
    for (const std::string& verb : verbs) {
        Result r = devboard({verb, "--help"});
        EXPECT_EQ(r.status, 0) << verb;
        // rfind from position 0 tests for a prefix. The blank after the verb makes sure that the
        // usage names this verb and not a longer one that begins with it.
        EXPECT_EQ(r.out.rfind("usage: devboard " + verb + " ", 0), 0u) << r.out;
    }
    // The loop above would pass on an empty list or one that lost a verb; these names guard
    // against that.
    for (const char* verb : {"init", "show", "fail", "log", "screen", "key", "bt2fault", "run"})
        EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
    // Help needs no board.
    EXPECT_EQ(testsupport::run("devboard", {"show", "--help"}, dir_.file("nowhere")).status, 0);
    // No verb at all is a usage error, unlike a request for help.
    EXPECT_EQ(devboard({}).status, 2);
}

TEST_F(Devboard, ShowSummarisesTheBoardForPeopleAndScripts)
{
    // The cell voltage comes back as 3.70546875, not as the 3.7 set here. Rounded to two places
    // that would be 3.71, so the text check below stops after "3.70" and goes on at the "V",
    // leaving the digits between them open.
    ASSERT_EQ(devboard({"battery", "mah=1200", "volts=3.7", "state=2", "usb=1"}).status, 0);
    ASSERT_EQ(devboard({"connected", "1"}).status, 0);
    ASSERT_EQ(devboard({"fail", "mirelio.BATTERY"}).status, 0);
    // Taking the node away does not take the watchdog's section out of the summary; the absence
    // shows under the faults, with the short name written out as /dev/watchdog.
    ASSERT_EQ(devboard({"absent", "watchdog"}).status, 0);
    ASSERT_EQ(devboard({"bt2set", "name", "kitchen"}).status, 0);
    Result r = devboard({"show"});
    EXPECT_EQ(r.status, 0);
    for (const char* line :
         {"battery:\n  charge: 1200 mAh\n  cell: 3.70", "V\n  charge state: 2, charging\n  USB line: in use\n",
          "USB:\n  line mode: device\n  port power: off\n  gadget connected: 1\n", "  name: \"kitchen\"\n",
          "watchdog:\n  kicks: 0\n", "faults:\n  failing: mirelio.BATTERY\n  absent: /dev/watchdog\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The board, each model's sections in the order of the models, the faults;
    // a script sees the same order.
    const std::vector<std::string> titles = {"board",    "USB",        "PIO levels", "battery",
                                             "watchdog", "BT2 module", "faults"};
    // A title is a line that starts with a non-blank and ends in a colon, so the indented lines of
    // a section drop out. Comparing the whole list catches a missing, extra or misplaced section
    // at once.
    EXPECT_EQ(matchingLines(r.out, std::regex("(\\S.*):")), titles) << r.out;

    r = devboard({"show", "--json"});
    EXPECT_EQ(r.status, 0);
    for (const char* item :
         {"\"mah\": 1200,", "\"volts\": 3.70546875,", "\"charge_state\": 2,", "\"usb_in_use\": true,",
          "\"gadget_connected\": 1,", "\"name\": \"kitchen\",", "\"failing\": [\"mirelio.BATTERY\"]",
          "\"absent\": [\"/dev/watchdog\"]", "\"fail.mirelio.BATTERY\": \"1\"",
          "\"page_scan\": {\"interval_slots\": 2048, \"window_slots\": 18},"})
        EXPECT_NE(r.out.find(item), std::string::npos) << item << "\n" << r.out;
    const std::vector<std::string> keys = {"board", "usb", "pio", "battery", "watchdog", "bt2", "faults"};
    // The pattern wants exactly two blanks before the key and the line to end at the brace.
    // Objects nested deeper, or written on one line as page_scan is, are therefore not taken for
    // sections.
    EXPECT_EQ(matchingLines(r.out, std::regex("  \"(\\w+)\": \\{")), keys) << r.out;
}

// Text reaches the JSON from a module (its name is bytes), the state file and
// sysfs; a script's JSON reader gets each back as it was, and bytes that are
// not UTF-8 as U+FFFD, a malformed sequence at a time, in output that stays
// JSON. A script that greps the output finds UTF-8 as it is.
TEST_F(Devboard, ShowJsonGivesEveryTextBackToAJsonReader)
{
    const std::string bad = "\xef\xbf\xbd";  // U+FFFD
    const struct {
        const char* what;
        std::string text;
        std::string read;
        std::string written;  // between the quotes of the output
    } cases[] = {
        {"backslash", "C:\\temp", "C:\\temp", "C:\\\\temp"},
        {"double quote", "say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
        {"control bytes", "a\x01z\tc\x1f\x7f", "a\x01z\tc\x1f\x7f", "a\\u0001z\\tc\\u001f\x7f"},
        {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a byte of no sequence", "\xff!\x80", bad + "!" + bad, bad + "!" + bad},
        {"a sequence cut short", "a\xe2\x82", "a" + bad, "a" + bad},
        {"an overlong sequence", "\xc0\xaf.", bad + bad + ".", bad + bad + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(devboard({"bt2set", "name", c.text}).status, 0);
        ASSERT_EQ(devboard({"set", "test.text", c.text}).status, 0);
        // The line feed ends the attribute as sysfs writes it. It is not part of the value, so the
        // JSON below must give the text back without it.
        setGadget(c.text + "\n");
        Result r = devboard({"show", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // With exceptions turned off, a parse error gives a discarded value that the next line can
        // report together with the output. The parser also rejects strings that are not valid
        // UTF-8, so a raw bad byte would fail here.
        auto doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["bt2"]["name"], c.read);
        EXPECT_EQ(doc["state"]["test.text"], c.read);
        EXPECT_EQ(doc["usb"]["gadget_connected"], c.read);
        EXPECT_NE(r.out.find("\n    \"name\": \"" + c.written + "\",\n"), std::string::npos) << r.out;
    }
}

TEST_F(Devboard, LogDecodesTheTrafficAndRawKeepsItAsRecorded)
{
    ASSERT_EQ(unitctl({"usbdevice"}).status, 0);
    // The name goes out with its closing NUL, so "hi" becomes the three bytes 68 69 00. The raw
    // log shows their count, 03, before them; the decoded log leaves the count out.
    ASSERT_EQ(unitctl({"bt2name", "hi"}).status, 0);
    // The gauge's transfers as the I2C model records them.
    board().log("i2c", "RDWR 13/0000 w 84 4c 02, 13/0001 r2 00 31 -> 2");
    // The transfer logged before this one reads a word with its low byte first: 00 31 is 0x3100.
    // Its first byte 84 decodes to register 0x044c, so the bit 0x80 is not part of the register
    // number. Here the read fails, and the error's name must survive the decoding.
    board().log("i2c", "RDWR 13/0000 w 04 7a, 13/0001 r1 -> -1 ENXIO");
    // With no read part the transfer is a write: 04 7a is the register and the 01 after it the
    // value.
    board().log("i2c", "RDWR 13/1000 w 04 7a 01 -> 1");
    Result decoded = devboard({"log"});
    // Fragments that span several lines also check that those entries follow each other directly
    // and in this order.
    for (const char* line :
         {"mirelio  USB port power off\nmirelio  USB line to device mode\nmirelio  charger mask 0x70\n",
          "mirelio  PIOB set <- 0x20000000\n", "bt2      > host mode (99)\nbt2      < host mode (01) ok\n",
          "bt2      > set name (1D): 68 69 00\nbt2      < set name (1D) ok\n",
          "i2c      gauge 0x044c -> 0x3100\ni2c      gauge 0x047a  FAILED ENXIO\ni2c      gauge 0x047a <- 0x01\n"})
        EXPECT_NE(decoded.out.find(line), std::string::npos) << line << "\n" << decoded.out;
    Result raw = devboard({"log", "--raw"});
    EXPECT_NE(raw.out.find("mirelio MODULEPOWER module=11 value=0 -> 0\n"), std::string::npos) << raw.out;
    EXPECT_NE(raw.out.find("bt2 > 1D 03 68 69 00\n"), std::string::npos) << raw.out;
    EXPECT_EQ(devboard({"log", "--clear"}).status, 0);
    EXPECT_EQ(devboard({"log"}).out, "");
}

// An event that nobody would read is not sent but refused, so that a script
// can wait for its listener; --wait sends it once there is one.
TEST_F(Devboard, EventsWithoutAListenerAreRefusedOrWaitedFor)
{
    // Kept as a whole command for the table; further down its arguments after the verb are used
    // again behind a --wait.
    const std::vector<std::string> gadget = {"uevent", "change@/devices/platform/at91_udc/gadget", "ACTION=change",
                                             "DEVPATH=/devices/platform/at91_udc/gadget", "STATUS=connected"};
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"key", "press"}, "devboard: no process listens on the key device\n"},
        {{"key", "hold", "0.1"}, "devboard: no process listens on the key device\n"},
        {{"key", "hangup"}, "devboard: no process listens on the key device\n"},
        {{"key", "--wait", "0.2", "0x84"}, "devboard: no process listens on the key device\n"},
        {gadget, "devboard: no process listens for uevents\n"},
        {{"uevent", "--wait", "0.2", "--from", "4242", "add@/block/sda"}, "devboard: no process listens for uevents\n"},
    };
    for (const Case& c : cases) {
        Result r = devboard(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    // A refused event must not reach the traffic log either, or a test that reads the log would
    // take it for sent.
    EXPECT_EQ(testsupport::readFile(board().path("log")).find("keyb send"), std::string::npos);
    // A wait that is not a number is a usage error, and so is --from with a key, although uevent
    // accepts it.
    EXPECT_EQ(devboard({"key", "--wait", "x", "press"}).status, 2);
    EXPECT_EQ(devboard({"key", "--from", "1", "press"}).status, 2);

    // Sent once the command listens: the hold ends poweroff, which is gone
    // before the release (no failure then); the uevent ends usbconnect's wait.
    // The release comes long after the second, so that a command that reads
    // the press late on a loaded machine still sees a hold.
    testsupport::Process key("devboard", {"key", "--wait", "60", "hold", "3"}, board().dir());
    // Still running after 200 ms, so --wait is really holding the event back; without a listener
    // the command would otherwise have ended at once with status 1.
    EXPECT_FALSE(key.endsWithin(std::chrono::milliseconds(200)));
    Result r = unitctl({"poweroff"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "power off\n");
    // Collected after poweroff has ended, because the command still has the release to deal with
    // three seconds after the press.
    Result held = key.finish();
    EXPECT_EQ(held.status, 0) << held.err;

    // The attribute starts out as not connected, so that it is the uevent, and not the attribute,
    // that ends usbconnect.
    setGadget("0\n");
    setState("mirelio.power_status", "0x4");
    std::vector<std::string> waiting = {"uevent", "--wait", "60"};
    // Skips the verb, which `waiting` already begins with, so that the options stand between it
    // and the header.
    waiting.insert(waiting.end(), gadget.begin() + 1, gadget.end());
    testsupport::Process uevent("devboard", waiting, board().dir());
    r = unitctl({"usbconnect"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.out, "expected uevent found\n");
    Result sent = uevent.finish();
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "uevent to 1 listener\n");
}

namespace {

// A listed key as a pattern: its upper-case parts stand for any text.
bool keyMatches(const std::string& pattern, const std::string& key)
{
    std::string expression;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // isupper is undefined for negative values, hence the cast of a char that may be signed. A
        // whole run of capitals becomes one ".+", so "gauge.RRRR" turns into "gauge\..+" and
        // matches "gauge.047a". The wildcard also crosses dots.
        if (isupper(static_cast<unsigned char>(pattern[i])) != 0) {
            while (i + 1 < pattern.size() && isupper(static_cast<unsigned char>(pattern[i + 1])) != 0)
                ++i;
            expression += ".+";
        } else {
            // The dot is the one character escaped here; this is enough as long as listed keys
            // keep to the letters, digits and underscores that the style check in the next test
            // asks for.
            expression += pattern[i] == '.' ? std::string("\\.") : std::string(1, pattern[i]);
        }
    }
    return std::regex_match(key, std::regex(expression));
}

}  // namespace

TEST_F(Devboard, EveryStateKeyTheBoardHoldsIsListedAndOfOneStyle)
{
    std::vector<std::string> listed = listedNames(devboard({"set", "--help"}).out);
    // Guards the loop below, which would pass without checking anything if the help changed its
    // layout and no names were found.
    ASSERT_GT(listed.size(), 10u);
    // A lower-case first part, then at least one part after a dot, each either lower case or
    // entirely capitals as a placeholder. "gauge.ready_after" and "gauge.RRRR" fit; a key without
    // a dot or with mixed case in one part does not.
    const std::regex style("[a-z][a-z0-9_]*(\\.([a-z0-9_]+|[A-Z]+))+");
    for (const std::string& key : listed)
        EXPECT_TRUE(std::regex_match(key, style)) << key;

    // A board driven through the tools and devboard, each model touched.
    ASSERT_EQ(devboard({"power", "4"}).status, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"usbdevice"},
                                                                                      {"bt2name", "hi"},
                                                                                      {"bt2linktout", "100"},
                                                                                      {"bt2pagescan", "2048", "18"},
                                                                                      {"bt2inquiryscan", "4096", "18"},
                                                                                      {"bt2power", "4"}})
        EXPECT_EQ(unitctl(args).status, 0) << args[0];
    // The faults and the missing node come after the unitctl commands, which must succeed and
    // could be disturbed by them.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"battery", "mah=1000", "volts=3.8"},
                                               {"fbmode", "320", "240", "16"},
                                               {"bt2fault", "slow", "5"},
                                               {"fail", "gauge.047a"},
                                               {"absent", "watchdog"},
                                               {"set", "clock.wall", "0"}})
        EXPECT_EQ(devboard(args).status, 0) << args[0];
    const sim::State state = board().read();
    // The check goes one way: a key the board holds must be listed, but a listed key need not be
    // present. A model that starts to store a new key fails here until the help of set names it.
    for (const auto& entry : state.entries()) {
        const std::string& key = entry.first;
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const std::string& p) { return keyMatches(p, key); }))
            << key << " is not listed by devboard set --help";
    }
}

TEST_F(Devboard, FaultsAndNodesAreTheDeviceModelsOwn)
{
    std::vector<std::string> faults = listedNames(devboard({"fail", "--help"}).out);
    for (const char* fault : {"mirelio.USBMODE", "i2c.RDWR", "gauge", "gauge.ready", "gauge.RRRR", "fb.mmap",
                              "watchdog.KEEPALIVE", "uevent.RECV"})
        EXPECT_NE(std::find(faults.begin(), faults.end(), fault), faults.end()) << fault;
    for (const std::string& fault : faults) {
        // The listed name stands for any register, and its capitals are not accepted as one; a
        // real register in four lower-case hex digits takes its place.
        std::string name = fault == "gauge.RRRR" ? "gauge.047a" : fault;
        EXPECT_EQ(devboard({"fail", name}).status, 0) << name;
    }
    // Near misses: an empty, upper-case or short register, another model's
    // fault, a fault of no model.
    for (const char* fault :
         {"gauge.", "gauge.047A", "gauge.47a", "watchdog.RDWR", "bt2.silent", "keyb", "pio.DIRECTWRITE"})
        EXPECT_EQ(devboard({"fail", fault}).status, 2) << fault;

    std::vector<std::string> nodes = listedNames(devboard({"absent", "--help"}).out);
    for (const char* node : {"/dev/mirelio", "/dev/i2c-0", "/dev/fb0", "/dev/keyb", "/dev/watchdog", "/dev/ttyAT2"})
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end()) << node;
    for (const std::string& node : nodes) {
        // Other entries that the help text lists in the same layout are not nodes and are passed
        // over.
        if (node.rfind("/dev/", 0) == 0) {
            EXPECT_EQ(devboard({"absent", node}).status, 0) << node;
        }
    }
    // A device that exists on the machine running the test, but not among the board's nodes, is
    // refused like an unknown name.
    EXPECT_EQ(devboard({"absent", "/dev/null"}).status, 2);
}
