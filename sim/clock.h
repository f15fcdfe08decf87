// SPDX-License-Identifier: MIT
// The simulated board's clock. By default it is the real one. An in-process
// test that only needs the order of events, not the waits between them,
// switches on virtual time: then every sleep through the seam returns at
// once and moves the clock on by what it asked for, so a battery step that
// sleeps through the fuel gauge's settle delays costs no real time and the
// delays still show in the time the code reads. Process-level tests, where
// another process shares the board in real time, leave it off.
//
// clock.wall in the board state sets the board's wall clock (gettimeofday,
// CLOCK_REALTIME) that many seconds away from the host's, as setting the
// clock at boot, from the network or from a real-time clock does; the
// monotonic clock does not follow it.
#pragma once

#include <cstdint>

namespace sim {

// Switches virtual time on or off; either way the clock then reads real
// time again, and virtual time starts from there.
void useVirtualTime(bool on);
bool virtualTime();

// How far the sleeps have moved the clock since virtual time was switched
// on, in microseconds.
int64_t sleptMicroseconds();

// A wait of `microseconds` that nothing cuts short, in virtual time: the
// clock moves on and the caller goes on at once.
void advanceVirtual(int64_t microseconds);

// The monotonic clock as the simulated board's tool reads it (virtual time
// included), in microseconds.
int64_t toolClockUs();

// Switches virtual time on for its scope.
class VirtualTime {
public:
    VirtualTime() { useVirtualTime(true); }
    ~VirtualTime() { useVirtualTime(false); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
};

}  // namespace sim
