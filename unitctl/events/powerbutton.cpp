// SPDX-License-Identifier: MIT
#include "unitctl/events/powerbutton.h"

#include "platform/sys.h"
#include "unitctl/events/waitpoll.h"
#include "unitctl/exitstatus.h"
#include "unitctl/unitctl.h"

#include <fcntl.h>
#include <cstdio>

namespace {

constexpr long ONE_SECOND_US = 1000000;

struct timeval wallClock()
{
    struct timeval now;
    sys::gettimeofday(&now, nullptr);
    return now;
}

}  // namespace

int keybOpen()
{
    int fd = sys::open(KEYB_DEVICE, O_RDONLY);
    if (fd < 0)
        die("Can't open keyb\n");
    return fd;
}

void buttonKey(ButtonHold* hold, uint8_t code, struct timeval now)
{
    if (code == KEY_POWER_RELEASED) {
        hold->pressed = false;
    } else if (code == KEY_POWER_PRESSED) {
        hold->deadline.tv_sec = now.tv_sec + 1;
        hold->deadline.tv_usec = now.tv_usec;
        if (hold->deadline.tv_usec >= ONE_SECOND_US) {
            hold->deadline.tv_sec += 1;
            hold->deadline.tv_usec -= ONE_SECOND_US;
        }
        hold->pressed = true;
    }
}

void buttonRead(ButtonHold* hold, int fd)
{
    uint8_t code = 0;
    if (sys::read(fd, &code, 1) == 1)
        buttonKey(hold, code, wallClock());
}

bool buttonHeldPast(const ButtonHold* hold, struct timeval now)
{
    if (!hold->pressed)
        return false;
    return hold->deadline.tv_sec < now.tv_sec ||
           (hold->deadline.tv_sec == now.tv_sec && hold->deadline.tv_usec < now.tv_usec);
}

bool buttonHeld(const ButtonHold* hold) { return hold->pressed && buttonHeldPast(hold, wallClock()); }

int32_t wait_powroff()
{
    int fd = keybOpen();
    ButtonHold hold = {};
    for (;;) {
        pollfd entry = {fd, POLLIN | POLLERR, 0};
        int ready = sys::poll(&entry, 1, IDLE_TICK_MS);
        if (ready == 0) {
            if (buttonHeld(&hold)) {
                puts("power off");
                return STATUS_POWER_OFF;
            }
            continue;
        }
        if (ready < 0)
            return pollFailed(ready, "error:");
        switch (pollReport(entry.revents)) {
            case PollReport::Error:
                puts("error on /dev/keyb");
                return STATUS_DEVICE_ERROR;
            case PollReport::Input:
                buttonRead(&hold, fd);
                break;
            case PollReport::Quiet:
                break;
        }
    }
}
