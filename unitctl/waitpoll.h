// SPDX-License-Identifier: MIT
// What the waits share about their poll: time limits counted by the clock,
// the idle tick of the waits that watch the power button, how one entry's
// report is read, and the end of a failed poll.
#pragma once

#include <cstdint>

// Poll time-out of the waits that watch the button: a time-out is an idle
// tick, the only moment the hold deadline is tested.
constexpr int IDLE_TICK_MS = 100;

// Monotonic milliseconds, wrapping: only differences of two readings mean
// anything, and those stay right across a wrap for spans under 24 days.
uint32_t monotonicMs();

// Milliseconds left of a span of `limit` ms (0 or more) that began at `start` (a
// reading of monotonicMs): 0 once it has passed.
int msLeft(uint32_t start, int limit);

// An idle tick counted by the clock rather than by quiet polls: a wake-up
// for traffic that changes nothing does not start it again, so the ticks
// keep their pace whatever arrives.
struct IdleTick {
    uint32_t start;  // monotonic milliseconds, wrapping
};
void idleTickStart(IdleTick* tick);
// Milliseconds left of the tick (0 once it has passed): the next poll's
// time-out.
int idleTickLeft(const IdleTick* tick);

// What one poll entry reported. An error or hang-up bit makes the entry an
// error even with input beside it: such a state does not go away by
// reading, and polling it again would return at once for ever.
enum class PollReport { Quiet, Input, Error };
PollReport pollReport(short revents);

// The end of a wait whose poll returned the negative `ready`: the system's
// error text after `prefix` on standard error, then 250.
int32_t pollFailed(int ready, const char* prefix);
