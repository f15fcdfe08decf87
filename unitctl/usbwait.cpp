// SPDX-License-Identifier: MIT
#include "unitctl/usbwait.h"

#include "platform/sys.h"
#include "unitctl/batteryicon.h"
#include "unitctl/exitstatus.h"
#include "unitctl/powerbutton.h"
#include "unitctl/uevent.h"
#include "unitctl/waitpoll.h"
#include "util/utilmirel.h"

#include <cstdio>

namespace {

// The watchdog and the battery are seen to on every 11th idle tick.
constexpr uint8_t IDLE_TICKS_PER_SERVICE = 10;

int32_t gadgetLoop(int sock, int keyb, const UeventKeys* keys, int32_t found)
{
    // Uevent socket first, key device second.
    pollfd entries[2] = {{sock, POLLIN | POLLERR, 0}, {keyb, POLLIN | POLLERR, 0}};
    uint8_t idle = 0;
    ButtonHold hold = {};
    char buffer[UEVENT_BUFFER_SIZE];
    for (;;) {
        int ready = sys::poll(entries, 2, IDLE_TICK_MS);
        if (ready == 0) {
            // The count is cleared only here, so quiet ticks between bursts of traffic add up: the
            // service comes after 11 time-outs of 100 ms, about 1.1 s of quiet in all.
            if (++idle > IDLE_TICKS_PER_SERVICE) {
                MirelWatchdogKick();
                if (batteryMonitor() != 0)
                    return STATUS_POWER_OFF;
                idle = 0;
            }
            if (buttonHeld(&hold))
                return STATUS_POWER_OFF;
            continue;
        }
        if (ready < 0)
            return pollFailed(ready, "Error:");
        PollReport event = pollReport(entries[0].revents);
        PollReport key = pollReport(entries[1].revents);
        // Both reports are checked for errors before either descriptor is read; when both fail,
        // the key device's message is the one printed.
        if (key == PollReport::Error) {
            puts("Error on /dev/keyb");
            return STATUS_DEVICE_ERROR;
        }
        if (event == PollReport::Error) {
            puts("Error on uevent");
            return STATUS_DEVICE_ERROR;
        }
        if (key == PollReport::Input)
            buttonRead(&hold, keyb);
        if (event == PollReport::Input) {
            ssize_t got = ueventReceive(sock, buffer, sizeof buffer, 0);
            if (got == -1) {
                // The socket said it had a message and then gave none.
                puts("Error receiving data on socket");
                return STATUS_DEVICE_ERROR;
            }
            // Zero and UEVENT_FOREIGN (-2) lead back to the next poll, and a negative length never
            // becomes a huge size_t. One message must carry all three keys: path and action alone
            // give 1 + 2 = 3, not 7, and the wait goes on.
            if (got > 0 && ueventMatch(buffer, static_cast<size_t>(got), keys) == UEVENT_MATCHED) {
                puts("expected uevent found");
                return found;
            }
        }
    }
}

}  // namespace

int32_t wait_uevent_powroff(const char* devpath, const char* action, const char* status, int32_t found)
{
    fbInit();
    int sock = ueventOpen();
    UeventKeys keys = ueventKeysBuild(devpath, action, status);
    int keyb = keybOpen();
    // The loop borrows the keys and has several ways out; its result is held so that the release
    // steps below run for each of them.
    int32_t result = gadgetLoop(sock, keyb, &keys, found);
    fbRelease();
    ueventKeysFree(&keys);
    return result;
}
