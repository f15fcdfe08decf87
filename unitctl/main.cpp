// SPDX-License-Identifier: MIT
// unitctl: one hardware job per run, its outcome as the exit status.
#include "unitctl/bluetooth/bt2commands.h"
#include "unitctl/events/powerbutton.h"
#include "unitctl/events/usbdrive.h"
#include "unitctl/events/usbwait.h"
#include "unitctl/exitstatus.h"
#include "unitctl/signing/boardkeys.h"
#include "unitctl/signing/upgradecmd.h"
#include "unitctl/unitctl.h"
#include "util/utilmirel.h"
#include "version.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns one command word into one hardware job and ends the process with that job's status. main
// opens the board I/O, looks the word up in COMMANDS together with the number of arguments after
// it, calls the row's job and closes the board I/O before exiting. Each row carries the data its
// job needs, so the gadget waits share one function and so do the BT2 commands. A word or argument
// count that fits no row ends in the usage text.
constexpr const char* GADGET_DEVPATH = "/devices/platform/at91_udc/gadget";

constexpr int32_t USBDRIVE_DEFAULT_MS = 3000;
constexpr int32_t USBDRIVE_MINIMUM_MS = 2000;

constexpr const char* ONE_VALUE_MISSING = "Must provide the parameter (ms)";
constexpr const char* TWO_VALUES_MISSING = "Must provide the 2 parameters (ms)";

// A gadget wait: the attribute value that answers at once, the uevent
// status awaited otherwise, and the status of both.
struct GadgetRule {
    int32_t settled;
    const char* awaited;
    int found;
};

// Declared ahead because Job takes a Command and Command in turn holds a Job.
struct Command;
using Job = int (*)(const Command& command, int n, char** args);

struct Command {
    const char* word;
    int minArgs = 0;  // the row matches only when minArgs <= n <= maxArgs
    // A row that sets no limits matches any count, so surplus arguments are accepted; "version x"
    // still prints the version.
    int maxArgs = INT_MAX;
    Job job = nullptr;
    GadgetRule gadget = {};
    Bt2Rule bt2 = {nullptr, BT2_ANY_COUNT, nullptr};
};

int checksign(const Command&, int, char** args) { return UpgradeCheckSign(args[0], UpgradeBoardKeyCheck()); }

int createsign(const Command&, int, char** args) { return UpgradeWriteSign(args[0], args[1]); }

// Asks once without waiting; any attribute value other than 0 counts as connected.
int usbconnected(const Command&, int, char**)
{
    return file_to_int(GADGET_CONNECTED) == 0 ? STATUS_DISCONNECTED : STATUS_CONNECTED;
}

int gadgetWait(const Command& command, int, char**)
{
    const GadgetRule& rule = command.gadget;
    // Answers without a listener when the state is already there: "usbdisconnect" with the
    // attribute at 0 returns 253 at once. The same value is handed on below, because the state can
    // still change before the listener is bound.
    if (file_to_int(GADGET_CONNECTED) == rule.settled)
        return rule.found;
    return wait_uevent_powroff(GADGET_DEVPATH, "change", rule.awaited, rule.found, rule.settled);
}

int usbdrive(const Command&, int n, char** args)
{
    int32_t timeout = USBDRIVE_DEFAULT_MS;
    if (n >= 1) {
        timeout = toNumber(args[0]);
        // Raises short waits to the minimum: 500 becomes 2000, 4000 stays, and no argument gives
        // 3000.
        if (timeout < USBDRIVE_MINIMUM_MS)
            timeout = USBDRIVE_MINIMUM_MS;
    }
    return CheckUSBDrive(timeout);
}

int usbdevice(const Command&, int, char**)
{
    // The result is dropped, so the exit status is 0 whatever the last step returned.
    DisconnectUsbDrive();
    return STATUS_OK;
}

int poweroff(const Command&, int, char**) { return wait_powroff(); }

int bt2(const Command& command, int n, char** args) { return bt2Sequence(n, args, command.bt2); }

int version(const Command&, int, char**)
{
    puts("version " UNITCTL_VERSION_TEXT);
    return STATUS_OK;
}

// Designated initialisers must follow the member order of Command. The BT2 rows leave the argument
// limits open, since bt2Sequence receives the count along with the rule.
constexpr Command COMMANDS[] = {
    {.word = "checksign", .minArgs = 1, .maxArgs = 1, .job = checksign},
    {.word = "createsign", .minArgs = 2, .maxArgs = 2, .job = createsign},
    {.word = "usbconnected", .job = usbconnected},
    {.word = "usbconnect", .job = gadgetWait, .gadget = {1, "connected", STATUS_CONNECTED}},
    {.word = "usbdisconnect", .job = gadgetWait, .gadget = {0, "suspended", STATUS_DISCONNECTED}},
    {.word = "usbdrive", .job = usbdrive},
    {.word = "usbdevice", .job = usbdevice},
    {.word = "poweroff", .job = poweroff},
    {.word = "bt2name", .job = bt2, .bt2 = {bt2NameOperation, BT2_ANY_COUNT, nullptr}},
    {.word = "bt2mac", .job = bt2, .bt2 = {bt2MacOperation, BT2_ANY_COUNT, nullptr}},
    {.word = "bt2art", .job = bt2, .bt2 = {bt2ArticleOperation, BT2_ANY_COUNT, nullptr}},
    {.word = "bt2power", .job = bt2, .bt2 = {bt2PowerOperation, BT2_ANY_COUNT, nullptr}},
    {.word = "bt2rate", .job = bt2, .bt2 = {bt2RateOperation, BT2_ANY_COUNT, nullptr}},
    {.word = "bt2linktout", .job = bt2, .bt2 = {bt2LinkTimeoutOperation, 1, ONE_VALUE_MISSING}},
    {.word = "bt2pagescan", .job = bt2, .bt2 = {bt2PageScanOperation, 2, TWO_VALUES_MISSING}},
    {.word = "bt2inquiryscan", .job = bt2, .bt2 = {bt2InquiryScanOperation, 2, TWO_VALUES_MISSING}},
    {.word = "version", .job = version},
};

}  // namespace

int main(int argc, char** argv)
{
    // The board's scripts read what the jobs print through a pipe, often
    // while a job still waits: every line goes out as it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        usage();
    // Comes before the lookup, so even "version" or an unknown word needs the board I/O device.
    int error = MirelOpenAtomic();
    if (error != 0) {
        printf("MirelOpen failed with error %d\n", error);
        exit(STATUS_NO_BOARD_IO);
    }
    const char* word = argv[1];
    // Leaves out the program name and the word: "unitctl createsign a b" has argc 4, so n is 2 and
    // the job's args[0] is "a".
    int n = argc - 2;
    for (const Command& command : COMMANDS) {
        if (strcmp(word, command.word) == 0 && n >= command.minArgs && n <= command.maxArgs) {
            int status = command.job(command, n, argv + 2);
            MirelCloseAtomic();
            exit(status);
        }
    }
    // Also reached by a known word with a wrong count, such as "checksign" without a value.
    usage();
}
