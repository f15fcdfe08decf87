// SPDX-License-Identifier: MIT
// Virtual time: how far the sleeps have moved the simulated board's clock.
// The device models read it as well as the backend's clock and sleeps, so
// it lives with the models.
#include "sim/clock.h"

#include <ctime>
#include <mutex>

namespace sim {

namespace {

constexpr int64_t US_PER_SECOND = 1000000;
constexpr int64_t NS_PER_US = 1000;

// Whether virtual time is on, and the microseconds slept in it. ARMv5 has
// no 64-bit atomics, so a lock guards both.
std::mutex sleptLock;
bool virtualOn = false;
int64_t slept = 0;

}  // namespace

void useVirtualTime(bool on)
{
    std::lock_guard<std::mutex> guard(sleptLock);
    slept = 0;
    virtualOn = on;
}

bool virtualTime()
{
    std::lock_guard<std::mutex> guard(sleptLock);
    return virtualOn;
}

void advanceVirtual(int64_t microseconds)
{
    std::lock_guard<std::mutex> guard(sleptLock);
    if (microseconds > 0)
        slept += microseconds;
}

int64_t sleptMicroseconds()
{
    std::lock_guard<std::mutex> guard(sleptLock);
    return slept;
}

int64_t toolClockUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * US_PER_SECOND + now.tv_nsec / NS_PER_US + sleptMicroseconds();
}

}  // namespace sim
