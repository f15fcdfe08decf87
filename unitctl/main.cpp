// SPDX-License-Identifier: MIT
// unitctl: one hardware job per run, its outcome as the exit status.
#include "unitctl/bt2commands.h"
#include "unitctl/powerbutton.h"
#include "unitctl/unitctl.h"
#include "unitctl/upgradecmd.h"
#include "unitctl/usbdrive.h"
#include "unitctl/usbwait.h"
#include "util/utilmirel.h"
#include "version.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* GADGET_CONNECTED = "/sys/devices/platform/at91_udc/gadget/connected";
constexpr const char* GADGET_DEVPATH = "/devices/platform/at91_udc/gadget";

constexpr int32_t USBDRIVE_DEFAULT_MS = 3000;
constexpr int32_t USBDRIVE_MINIMUM_MS = 2000;

constexpr int STATUS_CONNECTED = 252;
constexpr int STATUS_DISCONNECTED = 253;

using Job = int (*)(int n, char** args);

struct Command {
    const char* word;
    int minArgs;  // the row matches only when minArgs <= n <= maxArgs
    int maxArgs;
    Job job;
};

int checksign(int, char** args) { return UpgradeCheckSign(args[0]); }

int createsign(int, char** args) { return UpgradeWriteSign(args[0], args[1]); }

int usbconnected(int, char**) { return file_to_int(GADGET_CONNECTED) == 0 ? STATUS_DISCONNECTED : STATUS_CONNECTED; }

int usbconnect(int, char**)
{
    if (file_to_int(GADGET_CONNECTED) == 1)
        return STATUS_CONNECTED;
    return wait_uevent_powroff(GADGET_DEVPATH, "change", "connected", STATUS_CONNECTED);
}

int usbdisconnect(int, char**)
{
    if (file_to_int(GADGET_CONNECTED) == 0)
        return STATUS_DISCONNECTED;
    return wait_uevent_powroff(GADGET_DEVPATH, "change", "suspended", STATUS_DISCONNECTED);
}

int usbdrive(int n, char** args)
{
    int32_t timeout = USBDRIVE_DEFAULT_MS;
    if (n >= 1) {
        timeout = toNumber(args[0]);
        if (timeout < USBDRIVE_MINIMUM_MS)
            timeout = USBDRIVE_MINIMUM_MS;
    }
    return CheckUSBDrive(timeout);
}

int usbdevice(int, char**)
{
    DisconnectUsbDrive();
    return 0;
}

int poweroff(int, char**) { return wait_powroff(); }

int version(int, char**)
{
    puts("version " UNITCTL_VERSION_TEXT);
    return 0;
}

constexpr Command COMMANDS[] = {
    {"checksign", 1, 1, checksign},
    {"createsign", 2, 2, createsign},
    {"usbconnected", 0, INT_MAX, usbconnected},
    {"usbconnect", 0, INT_MAX, usbconnect},
    {"usbdisconnect", 0, INT_MAX, usbdisconnect},
    {"usbdrive", 0, INT_MAX, usbdrive},
    {"usbdevice", 0, INT_MAX, usbdevice},
    {"poweroff", 0, INT_MAX, poweroff},
    {"bt2name", 0, INT_MAX, bt2name},
    {"bt2mac", 0, INT_MAX, bt2mac},
    {"bt2art", 0, INT_MAX, bt2art},
    {"bt2power", 0, INT_MAX, bt2power},
    {"bt2rate", 0, INT_MAX, bt2rate},
    {"bt2linktout", 0, INT_MAX, bt2linktout},
    {"bt2pagescan", 0, INT_MAX, bt2pagescan},
    {"bt2inquiryscan", 0, INT_MAX, bt2inquiryscan},
    {"version", 0, INT_MAX, version},
};

}  // namespace

int main(int argc, char** argv)
{
    // The board's scripts read what the jobs print through a pipe, often
    // while a job still waits: every line goes out as it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        usage();
    int error = MirelOpenAtomic();
    if (error != 0) {
        printf("MirelOpen failed with error %d\n", error);
        exit(-1);
    }
    const char* word = argv[1];
    int n = argc - 2;
    for (const Command& command : COMMANDS) {
        if (strcmp(word, command.word) == 0 && n >= command.minArgs && n <= command.maxArgs) {
            int status = command.job(n, argv + 2);
            MirelCloseAtomic();
            exit(status);
        }
    }
    usage();
}
