// SPDX-License-Identifier: MIT
#include "unitctl/waitpoll.h"

#include "unitctl/exitstatus.h"

#include <poll.h>
#include <cstdio>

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
