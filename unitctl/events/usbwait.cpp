// SPDX-License-Identifier: MIT
#include "unitctl/events/usbwait.h"

#include "platform/sys.h"
#include "unitctl/battery/batteryicon.h"
#include "unitctl/battery/lioncharge.h"
#include "unitctl/events/powerbutton.h"
#include "unitctl/events/uevent.h"
#include "unitctl/events/waitpoll.h"
#include "unitctl/exitstatus.h"
#include "unitctl/unitctl.h"
#include "util/utilmirel.h"

#include <cerrno>
#include <cstdio>

namespace {

// The watchdog and the battery are seen to on every 11th idle tick.
constexpr uint8_t IDLE_TICKS_PER_SERVICE = 10;

struct GadgetWait {
    int sock;
    int keyb;
    const UeventKeys* keys;
    int32_t found;    // the status of the awaited state
    int32_t settled;  // the attribute's value in that state
};

// Uevents were lost to an overrun of the listener's queue, perhaps the
// awaited one: the attribute tells, and otherwise the wait goes on. True
// (with `result`) when the state was reached meanwhile.
bool reachedMeanwhile(const GadgetWait& wait, int32_t* result)
{
    *result = wait.found;
    return file_to_int(GADGET_CONNECTED) == wait.settled;
}

// The listener reported an error bit. True (with `result`) when that ends
// the wait: every error but an overrun does.
bool endsOnError(const GadgetWait& wait, int32_t* result)
{
    if (ueventTakeError(wait.sock) == ENOBUFS)
        return reachedMeanwhile(wait, result);
    puts("Error on uevent");
    *result = STATUS_DEVICE_ERROR;
    return true;
}

// The listener has input. True (with `result`) when the message ends the wait.
bool endsOnMessage(const GadgetWait& wait, int32_t* result)
{
    char buffer[UEVENT_BUFFER_SIZE];
    ssize_t got = ueventReceive(wait.sock, buffer, sizeof buffer, 0);
    if (got == -1) {
        if (errno == ENOBUFS)  // the overrun came between the poll and the receive
            return reachedMeanwhile(wait, result);
        // The socket said it had a message and then gave none.
        puts("Error receiving data on socket");
        *result = STATUS_DEVICE_ERROR;
        return true;
    }
    if (got > 0 && ueventMatch(buffer, static_cast<size_t>(got), wait.keys) == UEVENT_MATCHED) {
        puts("expected uevent found");
        *result = wait.found;
        return true;
    }
    return false;
}

// One wake-up of the poll with something reported. True (with `result`)
// when it ends the wait.
bool endsOnWakeUp(const GadgetWait& wait, const pollfd (&entries)[2], ButtonHold* hold, int32_t* result)
{
    PollReport event = pollReport(entries[0].revents);
    PollReport key = pollReport(entries[1].revents);
    if (key == PollReport::Error) {
        puts("Error on /dev/keyb");
        *result = STATUS_DEVICE_ERROR;
        return true;
    }
    if (event == PollReport::Error && endsOnError(wait, result))
        return true;
    if (key == PollReport::Input)
        buttonRead(hold, wait.keyb);
    return event == PollReport::Input && endsOnMessage(wait, result);
}

// The watchdog and the battery, with the button watched in the service's
// pauses: the battery monitor's result.
int serviceWatching(KeyWatch* watch)
{
    GaugePauseWatchScope watching(keyWatchPause, watch);
    MirelWatchdogKick();
    return batteryMonitor();
}

// The housekeeping of an idle tick. True (with `result`) when the battery is
// flat or the button held.
bool endsOnIdleTick(uint8_t* idle, ButtonHold* hold, int keyb, int32_t* result)
{
    *result = STATUS_POWER_OFF;
    if (++*idle > IDLE_TICKS_PER_SERVICE) {
        // The service takes most of a second, spent mostly in the gauge's
        // pauses: they watch the button, so that its codes count from when
        // they came, and what queued after the last one is read before the
        // hold is tested.
        KeyWatch watch = {hold, keyb, monotonicNow(), false};
        if (serviceWatching(&watch) != 0)
            return true;
        *idle = 0;
        if (!watch.lost)
            buttonCatchUp(hold, keyb, watch.quiet);
    }
    return buttonHeld(hold);
}

int32_t gadgetLoop(const GadgetWait& wait)
{
    // Uevent socket first, key device second.
    pollfd entries[2] = {{wait.sock, POLLIN | POLLERR, 0}, {wait.keyb, POLLIN | POLLERR, 0}};
    uint8_t idle = 0;
    ButtonHold hold = {};
    int32_t result = STATUS_OK;
    IdleTick tick = {};
    idleTickStart(&tick);
    for (;;) {
        // Traffic wakes the poll before its time: the tick still ends on
        // time, so a sender that never pauses cannot hold off the watchdog,
        // the battery or the button's deadline.
        int ready = sys::poll(entries, 2, idleTickLeft(&tick));
        if (ready < 0)
            return pollFailed(ready, "Error:");
        if (ready > 0 && endsOnWakeUp(wait, entries, &hold, &result))
            return result;
        if (ready == 0 || idleTickLeft(&tick) == 0) {
            if (endsOnIdleTick(&idle, &hold, wait.keyb, &result))
                return result;
            idleTickStart(&tick);
        }
    }
}

}  // namespace

int32_t wait_uevent_powroff(const char* devpath, const char* action, const char* status, int32_t found, int32_t settled)
{
    fbInit();
    int sock = ueventOpen();
    int32_t result = found;
    // A host that came (or went) between the caller's check of the attribute
    // and the bind sent its uevent to nobody: the attribute still tells.
    if (file_to_int(GADGET_CONNECTED) != settled) {
        UeventKeys keys = ueventKeysBuild(devpath, action, status);
        int keyb = keybOpen();
        result = gadgetLoop({sock, keyb, &keys, found, settled});
        ueventKeysFree(&keys);
    }
    fbRelease();
    return result;
}
