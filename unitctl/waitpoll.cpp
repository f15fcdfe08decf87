// SPDX-License-Identifier: MIT
#include "unitctl/waitpoll.h"

#include "platform/sys.h"
#include "unitctl/exitstatus.h"

#include <poll.h>
#include <cstdio>
#include <ctime>

uint32_t monotonicMs()
{
    timespec now{};
    sys::clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are cut to 32 bits before the multiplication, so the sum wraps by unsigned
    // arithmetic.
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

int msLeft(uint32_t start, int limit)
{
    // Unsigned subtraction holds across the wrap: a start of 4294967290 and a reading of 10 give
    // 16 elapsed, so a limit of 100 leaves 84.
    uint32_t elapsed = monotonicMs() - start;
    // Testing first keeps the result from going negative, which poll would take as no time limit.
    return elapsed >= static_cast<uint32_t>(limit) ? 0 : limit - static_cast<int>(elapsed);
}

void idleTickStart(IdleTick* tick) { tick->start = monotonicMs(); }

int idleTickLeft(const IdleTick* tick) { return msLeft(tick->start, IDLE_TICK_MS); }

PollReport pollReport(short revents)
{
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return PollReport::Error;
    if ((revents & POLLIN) != 0)
        return PollReport::Input;
    return PollReport::Quiet;
}

int32_t pollFailed(int ready, const char* prefix)
{
    // -1 is the only failure that poll reports with errno set.
    if (ready == -1)
        perror(prefix);
    return STATUS_POLL_FAILED;
}
