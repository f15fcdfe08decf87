// SPDX-License-Identifier: MIT
// devboard run: a board script, unchanged, sees the statuses it would see on
// the board while the test drives the board from outside.
#include "tests/support/event_fixture.h"

#include <sys/stat.h>

using testsupport::EventTest;
using testsupport::Process;
using testsupport::Result;

namespace {

const std::string SCRIPT = std::string(SCRIPTS_DIR) + "/startup.sh";
constexpr const char* GADGET = "/devices/platform/at91_udc/gadget";

}  // namespace

class DevboardRun : public EventTest {
protected:
    std::unique_ptr<Process> runScript(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {"run", "--"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Process>("devboard", all, board().dir());
    }
};

TEST_F(DevboardRun, TheScriptSeesTheBoardsStatusesWhileTheBoardIsDrivenFromOutside)
{
    const std::string size = std::to_string(testsupport::readFile(SCRIPT).size());
    const std::string connected =
        "expected uevent found\nusb: host connected\nbt2: named unit-7\nscript: " + size + " bytes\n";
    struct Case {
        const char* what;
        std::function<void()> before;  // on the board, before the script starts
        std::function<void()> during;  // once the script waits for the gadget
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"the host connects", [] {},
         [this] {
             EXPECT_EQ(sendUevent(std::string("change@") + GADGET,
                                  {"ACTION=change", std::string("DEVPATH=") + GADGET, "STATUS=connected"}),
                       1);
         },
         0, connected},
        {"the power button is held", [] {}, [this] { pressKeys({4}); }, 4,
         "usb: power off (button held or battery flat)\n"},
        {"the battery is flat",
         [this] {
             setState("mirelio.power_status", "0x0");
             ASSERT_EQ(devboard({"battery", "volts=3.0"}).status, 0);
         },
         [] {}, 4, "usb: power off (button held or battery flat)\n"},
    };
    for (const Case& c : cases) {
        setGadget("0\n");
        setState("mirelio.power_status", "0x4");
        setState("bt2.name", "");
        c.before();
        auto script = runScript({SCRIPT, "unit-7"});
        ASSERT_TRUE(waitForTraffic("keyb", "open")) << c.what;
        c.during();
        Result r = script->finish();
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        bool named = devboard({"bt2"}).out.find("name: \"unit-7\\x00\"") != std::string::npos;
        EXPECT_EQ(named, c.status == 0) << c.what;
        board().clearLog();
    }
}

TEST_F(DevboardRun, StatusesArgumentsAndPathReachTheScript)
{
    std::string script = dir_.file("probe.sh");
    testsupport::writeFile(script,
                           "cd /\n"
                           "command -v unitctl\n"
                           "unitctl version\n"
                           "echo \"args: $*\"\n"
                           "exit 9\n");
    // Not executable: the shell reads it. A working directory of its own
    // still reaches the board.
    Result r = runScript({script, "a b", "c"})->finish();
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, board().path("bin/unitctl") + "\nversion 1.00d3\nargs: a b c\n");

    r = runScript({dir_.file("missing.sh")})->finish();
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;

    // No script, with or without the "--" before it: the usage, and nothing run.
    const std::vector<std::string> noScript[] = {{"run"}, {"run", "--"}, {"run", "-b", board().dir(), "--"}};
    for (const auto& args : noScript) {
        r = testsupport::run("devboard", args, board().dir());
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err, "usage: devboard run [-b BOARD] -- SCRIPT [ARGS...]\n") << args.back();
        EXPECT_EQ(r.out, "") << args.back();
    }

    // A script's own 2 is not a usage error of devboard's.
    std::string two = dir_.file("two.sh");
    testsupport::writeFile(two, "exit 2\n");
    r = runScript({two})->finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // A script that a signal ends gives 128 + its number, as a shell reports it.
    std::string killed = dir_.file("killed.sh");
    for (const auto& [signal, status] : {std::pair{"TERM", 143}, std::pair{"KILL", 137}}) {
        testsupport::writeFile(killed, std::string("kill -") + signal + " $$\nexit 3\n");
        EXPECT_EQ(runScript({killed})->finish().status, status) << signal;
    }
}
