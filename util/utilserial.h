// SPDX-License-Identifier: MIT
// Serial ports: raw 8N1 lines on the POSIX terminal interface, timed reads,
// modem lines and the list of ports the kernel reports.
//
// A port is the plain descriptor of its device node (-1: no port); the
// module keeps no state between calls.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
#include <cstddef>

// Opens `path` read-write, non-blocking, without becoming the controlling
// terminal, in raw 8N1 mode without flow control, at `speed` bits/s.
// Returns the descriptor, or -1 (node missing, or speed not supported, which
// prints "unknown baud rate" as SerialSetSpeed does).
int SerialOpen(const char* path, int speed);

// Sets input and output speed at once. A speed outside the table prints
// "unknown baud rate", closes `fd` and returns -1.
int SerialSetSpeed(int fd, int speed);

// dataBits 7 or 8, parity 0 none / 1 odd / 2 even, stopBits 1 or 2.
// Returns 0, or -1 with the settings untouched.
int SerialSetParam(int fd, int dataBits, int parity, int stopBits);

// Modem lines: the set calls return the request's result (0 or -1), the
// get calls 1 (active), 0 (inactive) or -1 (the request failed).
int SerialSetRTS(int fd, int on);
int SerialSetDTR(int fd, int on);
int SerialGetDSR(int fd);
int SerialGetDCD(int fd);
int SerialGetRI(int fd);
int SerialGetCTS(int fd);

// One write; the result of write(2), partial writes included.
ssize_t SerialWrite(int fd, const void* bytes, size_t count);

// Reads until `count` bytes are in `buffer` or `timeout_ms` has passed over
// the whole call; returns the number received. Bytes already waiting are
// taken even with a time-out of 0. A line that hangs up or fails ends the
// wait at once.
unsigned SerialWaitData(int fd, unsigned count, unsigned timeout_ms, void* buffer);

// Reads a text line: line feeds and leading carriage returns are skipped, a
// carriage return after text ends the line (not stored, not counted), at
// most `max` bytes are stored. Returns the length, or -1 when the time-out
// passed, or the line hung up or failed, with nothing stored. The buffer is
// not terminated.
int SerialWaitLine(int fd, int max, unsigned timeout_ms, char* buffer);

// Reads up to `count` bytes while select(2) reports the port ready within
// `timeout`, which select lowers by the time waited. Returns the number
// received.
int SerialWaitDataEx(int fd, unsigned count, void* buffer, struct timeval* timeout);

// Waits until everything written has left the transmitter, or the bound
// of the drain has passed, or the line status cannot be read. Returns 0.
int SerialWaitOutput(int fd);

// One byte (0..255), or -1 when none could be read.
int SerialGetByte(int fd);

// Discards the input that is waiting. Returns 0.
int SerialFlushInput(int fd);

// Discards what is waiting on standard input, then returns the next byte
// if one is there, else -1. Never blocks.
int SerialKbHit();

// Stores in list[0..capacity-1] a newly allocated "/dev/ttyS<n>" for every
// port that the serial driver reports with a known type; returns how many.
// The caller frees each name.
int SerialGetPortList(char** list, int capacity);

// Closes the port. Returns 0.
int SerialClose(int fd);
