// SPDX-License-Identifier: MIT
#include "util/utiltimer.h"

#include "platform/sys.h"

#include <cstdio>

namespace {

// Derives a wrapping millisecond tick from the wall clock, and time-outs from the tick.
// StartTimeout must stamp a record before IsTimeout or TimeLeft compares it with a fresh tick. The
// sleeps bypass the tick and hand a SleepSpan to select.
int sleepFor(SleepSpan span)
{
    timeval tv{};
    tv.tv_sec = span.seconds;
    tv.tv_usec = span.microseconds;
    return sys::select(0, nullptr, nullptr, nullptr, &tv);
}

}  // namespace

uint32_t TickAt(int64_t seconds, int64_t microseconds)
{
    // 2 s and 250000 us past the epoch give 2 * 1000 + 250 = 2250.
    return static_cast<uint32_t>(seconds - TICK_EPOCH) * 1000u + static_cast<uint32_t>(microseconds / 1000);
}

uint32_t GetTickCount()
{
    timeval tv{};
    sys::gettimeofday(&tv, nullptr);
    return TickAt(tv.tv_sec, tv.tv_usec);
}

void StartTimeout(TimeoutRecord* record, uint32_t duration)
{
    record->start = GetTickCount();
    record->duration = duration;
}

int IsTimeoutAt(const TimeoutRecord* record, uint32_t now)
{
    // Unsigned subtraction survives the wrap: start 0xFFFFFF00 and now 0x10 give 0x110, 272 ms.
    uint32_t elapsed = now - record->start;
    return elapsed > record->duration ? 1 : 0;
}

int IsTimeout(const TimeoutRecord* record) { return IsTimeoutAt(record, GetTickCount()); }

uint32_t TimeLeftAt(const TimeoutRecord* record, uint32_t now)
{
    uint32_t elapsed = now - record->start;
    // The extra 1 matches the strict comparison: with duration 100, elapsed 100 leaves 1 and
    // elapsed 101 leaves 0.
    return elapsed > record->duration ? 0 : record->duration - elapsed + 1;
}

uint32_t TimeLeft(const TimeoutRecord* record) { return TimeLeftAt(record, GetTickCount()); }

SleepSpan UsecSpan(uint32_t microseconds)
{
    return {static_cast<long>(microseconds / 1000000u), static_cast<long>(microseconds % 1000000u)};
}

SleepSpan MilSpan(uint32_t milliseconds)
{
    // 2500 ms becomes 2 s and 500000 us, keeping microseconds below one million.
    return {static_cast<long>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u * 1000u)};
}

int WaitSec(int seconds) { return sleepFor({seconds, 0}); }
int WaitUsec(uint32_t microseconds) { return sleepFor(UsecSpan(microseconds)); }
int WaitMil(uint32_t milliseconds) { return sleepFor(MilSpan(milliseconds)); }

int ShowTime()
{
    timeval tv{};
    sys::gettimeofday(&tv, nullptr);
    return printf("%d.%d\n", static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec));
}
