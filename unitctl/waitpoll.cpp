// SPDX-License-Identifier: MIT
#include "unitctl/waitpoll.h"

#include "platform/sys.h"
#include "unitctl/exitstatus.h"

#include <poll.h>
#include <cstdio>
#include <ctime>

namespace {

uint32_t monotonicMs()
{
    timespec now = monotonicNow();
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

}  // namespace

struct timespec monotonicNow()
{
    timespec now{};
    sys::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void idleTickStart(IdleTick* tick) { tick->start = monotonicMs(); }

int idleTickLeft(const IdleTick* tick)
{
    uint32_t elapsed = monotonicMs() - tick->start;
    return elapsed >= static_cast<uint32_t>(IDLE_TICK_MS) ? 0 : IDLE_TICK_MS - static_cast<int>(elapsed);
}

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
