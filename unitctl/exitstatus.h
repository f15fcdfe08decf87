// SPDX-License-Identifier: MIT
// Every exit status of unitctl, named once. The board's scripts test these
// numbers, so none of them may change. A job returns its status and the
// process hands it to the shell, which sees it modulo 256.
#pragma once

// Shared by several outcomes:
//   0    a job done (also "usbdrive": no drive), a BT2 command done or
//        refused for a wrong number of values;
//   1    the usage text, and "usbdrive" finding a drive;
//   254  the power button held, a flat battery in the gadget waits, and a
//        BT2 line that cannot be opened (-2);
//   255  the board I/O device missing (-1) and a failed BT2 step (-1).
// The upgrade commands exit with the results of the signing module, whose
// constants stay there as they are also that module's function results.

constexpr int STATUS_OK = 0;
constexpr int STATUS_USAGE = 1;

// "usbdrive": a drive is there, or none came.
constexpr int STATUS_DRIVE_FOUND = 1;
constexpr int STATUS_NO_DRIVE = STATUS_OK;

// Fatal set-up failure inside a job (uevent socket, bind, key device),
// through `die`.
constexpr int STATUS_FATAL = 248;

// The waits: a device reported an error, poll failed, the button was held
// (or the battery is flat).
constexpr int STATUS_DEVICE_ERROR = 249;
constexpr int STATUS_POLL_FAILED = 250;
constexpr int STATUS_POWER_OFF = 254;

// The gadget: connected, or not connected or suspended.
constexpr int STATUS_CONNECTED = 252;
constexpr int STATUS_DISCONNECTED = 253;

// The board I/O device cannot be opened: no job runs.
constexpr int STATUS_NO_BOARD_IO = -1;

// The BT2 sequence: done, serial line not opened, a step failed.
constexpr int STATUS_BT2_DONE = STATUS_OK;
constexpr int STATUS_BT2_NO_LINE = -2;
constexpr int STATUS_BT2_FAILED = -1;

// What the calling shell sees of a status.
constexpr int seenByShell(int status) { return status & 0xFF; }

static_assert(STATUS_DRIVE_FOUND == STATUS_USAGE);
static_assert(seenByShell(STATUS_BT2_NO_LINE) == STATUS_POWER_OFF);
static_assert(seenByShell(STATUS_BT2_FAILED) == seenByShell(STATUS_NO_BOARD_IO));
static_assert(seenByShell(STATUS_NO_BOARD_IO) == 255);
