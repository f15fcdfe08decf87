// SPDX-License-Identifier: MIT
// Millisecond tick, time-outs and sleeps.
#pragma once

#include <cstdint>

// Millisecond tick: wall clock since the epoch below, modulo 2^32.
constexpr uint32_t TICK_EPOCH = 1035010048;

struct TimeoutRecord {
    uint32_t start;     // tick at StartTimeout
    uint32_t duration;  // milliseconds
};

// The tick now (TickAt of the wall clock).
uint32_t GetTickCount();
// Starts `record`: `duration` milliseconds from now.
void StartTimeout(TimeoutRecord* record, uint32_t duration);
// 1 once more than the record's duration has passed since its start, else 0.
int IsTimeout(const TimeoutRecord* record);

// The tick of a wall-clock time, and the expiry test at a given tick; both
// wrap modulo 2^32 so that only differences matter.
uint32_t TickAt(int64_t seconds, int64_t microseconds);
int IsTimeoutAt(const TimeoutRecord* record, uint32_t now);

// Milliseconds until the record reports expired (at least 1 while it has
// not), 0 once it has: how long a wait for readiness may block.
uint32_t TimeLeft(const TimeoutRecord* record);
uint32_t TimeLeftAt(const TimeoutRecord* record, uint32_t now);

// How the sleeps split their argument for select.
struct SleepSpan {
    long seconds;
    long microseconds;
};
SleepSpan UsecSpan(uint32_t microseconds);
SleepSpan MilSpan(uint32_t milliseconds);

// Sleep that long in one select(2) without descriptors and return its
// result: 0, or -1 when a signal cut the sleep short.
int WaitSec(int seconds);
int WaitUsec(uint32_t microseconds);
int WaitMil(uint32_t milliseconds);
// Prints the wall clock as "<seconds>.<microseconds>" and a line end
// (microseconds without leading zeros). Returns printf's result.
int ShowTime();
