// SPDX-License-Identifier: MIT
#include "unitctl/events/powerbutton.h"

#include "platform/sys.h"
#include "unitctl/events/waitpoll.h"
#include "unitctl/exitstatus.h"
#include "unitctl/unitctl.h"
#include "util/utiltimer.h"

#include <fcntl.h>
#include <cstdio>

namespace {

// Decides from key bytes and the monotonic clock whether the power button was held for a second.
// wait_powroff polls the key device, passes each byte through buttonRead to buttonKey, and asks
// buttonHeld when the idle tick ends. The state travels in one ButtonHold, which must start
// zeroed.
constexpr long ONE_SECOND_NS = 1000000000;

// More codes than a person makes in the seconds of a battery service; a
// device that never runs dry is left to the wait's own poll.
constexpr int CATCH_UP_LIMIT = 64;

// True when the device has a code to read at once.
bool keyQueued(int fd)
{
    pollfd entry = {fd, POLLIN | POLLERR, 0};
    return sys::poll(&entry, 1, 0) == 1 && pollReport(entry.revents) == PollReport::Input;
}

int64_t usBetween(const timespec& from, const timespec& to)
{
    return ((static_cast<int64_t>(to.tv_sec) - from.tv_sec) * ONE_SECOND_NS + (to.tv_nsec - from.tv_nsec)) / 1000;
}

// One poll of a watched pause, for at most `us` microseconds: a code is
// read at once; a quiet device is noted; an error ends the watching.
void watchOnce(KeyWatch* watch, int64_t us)
{
    pollfd entry = {watch->fd, POLLIN | POLLERR, 0};
    // Whole milliseconds, rounded up: the last part of a pause is a sleep
    // too, not polls that return at once until the clock moves on.
    int ready = sys::poll(&entry, 1, static_cast<int>((us + 999) / 1000));
    if (ready == 0)
        watch->quiet = monotonicNow();
    else if (ready < 0 || pollReport(entry.revents) == PollReport::Error)
        watch->lost = true;
    else if (pollReport(entry.revents) == PollReport::Input)
        buttonRead(watch->hold, watch->fd);
}

}  // namespace

int keybOpen()
{
    int fd = sys::open(KEYB_DEVICE, O_RDONLY);
    if (fd < 0)
        die("Can't open keyb\n");
    return fd;
}

void buttonKey(ButtonHold* hold, uint8_t code, struct timespec now)
{
    if (code == KEY_POWER_RELEASED) {
        // The hold is judged before `pressed` is cleared, because buttonHeldPast needs it. Pressed
        // at 10.4 s, the deadline is 11.4 s, so a release at 11.6 s sets `held` and one at 11.2 s
        // does not.
        hold->held = buttonHeldPast(hold, now);
        hold->pressed = false;
    } else if (code == KEY_POWER_PRESSED) {
        hold->deadline.tv_sec = now.tv_sec + 1;
        hold->deadline.tv_nsec = now.tv_nsec;
        if (hold->deadline.tv_nsec >= ONE_SECOND_NS) {
            hold->deadline.tv_sec += 1;
            hold->deadline.tv_nsec -= ONE_SECOND_NS;
        }
        hold->pressed = true;
    }
}

void buttonRead(ButtonHold* hold, int fd)
{
    uint8_t code = 0;
    // Takes one byte per call; further bytes wait for the next poll.
    if (sys::read(fd, &code, 1) == 1)
        buttonKey(hold, code, monotonicNow());
}

void buttonCatchUp(ButtonHold* hold, int fd, struct timespec watched)
{
    for (int i = 0; i < CATCH_UP_LIMIT && hold->pressed && keyQueued(fd); ++i) {
        uint8_t code = 0;
        if (sys::read(fd, &code, 1) != 1)
            return;
        buttonKey(hold, code, code == KEY_POWER_RELEASED ? watched : monotonicNow());
    }
}

void keyWatchPause(void* context, uint32_t microseconds)
{
    auto* watch = static_cast<KeyWatch*>(context);
    timespec start = monotonicNow();
    for (;;) {
        int64_t left = microseconds - usBetween(start, monotonicNow());
        if (left <= 0)
            return;
        if (watch->lost) {
            WaitUsec(static_cast<uint32_t>(left));
            return;
        }
        watchOnce(watch, left);
    }
}

bool buttonHeldPast(const ButtonHold* hold, struct timespec now)
{
    if (hold->held)
        return true;
    if (!hold->pressed)
        return false;
    // Nanoseconds matter only when the seconds are equal, which requires both times to have
    // tv_nsec below one second.
    return hold->deadline.tv_sec < now.tv_sec ||
           (hold->deadline.tv_sec == now.tv_sec && hold->deadline.tv_nsec < now.tv_nsec);
}

bool buttonHeld(const ButtonHold* hold) { return buttonHeldPast(hold, monotonicNow()); }

int32_t wait_powroff()
{
    int fd = keybOpen();
    ButtonHold hold = {};
    IdleTick tick = {};
    idleTickStart(&tick);
    for (;;) {
        pollfd entry = {fd, POLLIN | POLLERR, 0};
        // Other key codes wake the poll early; the tick still ends on time.
        int ready = sys::poll(&entry, 1, idleTickLeft(&tick));
        if (ready < 0)
            return pollFailed(ready, "error:");
        if (ready > 0) {
            PollReport report = pollReport(entry.revents);
            if (report == PollReport::Error) {
                puts("error on /dev/keyb");
                return STATUS_DEVICE_ERROR;
            }
            if (report == PollReport::Input)
                buttonRead(&hold, fd);
        }
        // Frequent key events can keep poll from ever timing out, so the time left is checked as
        // well. Power-off is reported only here, hence up to a tick after the deadline.
        if (ready == 0 || idleTickLeft(&tick) == 0) {
            if (buttonHeld(&hold)) {
                puts("power off");
                return STATUS_POWER_OFF;
            }
            idleTickStart(&tick);
        }
    }
}
