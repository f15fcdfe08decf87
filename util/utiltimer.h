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

uint32_t GetTickCount();
void StartTimeout(TimeoutRecord* record, uint32_t duration);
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

int WaitSec(int seconds);
int WaitUsec(uint32_t microseconds);
int WaitMil(uint32_t milliseconds);
int ShowTime();
