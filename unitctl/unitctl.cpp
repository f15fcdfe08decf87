// SPDX-License-Identifier: MIT
#include "unitctl/unitctl.h"

#include "platform/sys.h"
#include "unitctl/exitstatus.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* USAGE_LINES[] = {
    "unitctl accepts following parameters:\n",
    "usbconnect: wait until reception of uvevent 'connected' for FS gadget",
    "usbdisconnect wait until reception of uvevent 'suspended' for FS gadget",
    "usbdrive: check if a valid USB drive is plugged",
    "usbdevice: returns the USB line to Device without power",
    "poweroff: exit when power off button is pressed for 1 sec",
    "bt2power [power] : set power on module BT2",
    "bt2name [name] : set local name on module BT2",
    "bt2mac : read MAC in module BT2",
    "bt2art : read BT2 module type",
    "bt2linktout tout : Set the link timeout (ms) in module BT2",
    "bt2pagescan interval window : Give the Page Scan rate and window",
    "bt2inquiryscan interval window : Give the Discovery Scan rate and window",
    "bt2rate [bauds] : set serial speed on module BT2",
    "",
};

}  // namespace

void usage()
{
    // puts adds a line end of its own, so the first entry, which already has one, is followed by a
    // blank line.
    for (const char* line : USAGE_LINES)
        puts(line);
    exit(STATUS_USAGE);
}

void die(const char* message)
{
    size_t left = strlen(message);
    while (left > 0) {
        // write may take only part of the message, so the pointer and the count move on by what
        // went out. An error or a zero result ends the attempt, and the process still exits with
        // its status.
        ssize_t done = ::write(STDERR_FILENO, message, left);
        if (done <= 0)
            break;
        message += done;
        left -= static_cast<size_t>(done);
    }
    exit(STATUS_FATAL);
}

int32_t toNumber(const char* text)
{
    // Converted in 64 bits so that a value outside the 32-bit range is still seen as such:
    // 3000000000 gives 2147483647 instead of wrapping.
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t file_to_int(const char* path)
{
    int fd = sys::open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    char text[256];
    // One byte is kept back for the NUL, so at most 255 bytes are converted. A failed read gives
    // -2 just as an empty file does.
    ssize_t got = sys::read(fd, text, sizeof text - 1);
    sys::close(fd);
    if (got <= 0)
        return -2;
    text[got] = '\0';
    return toNumber(text);
}
