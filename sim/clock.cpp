// SPDX-License-Identifier: MIT
// The clock and the sleeps of the simulated backend: real ones, or virtual
// time that only the sleeps move on (its state is in virtualtime.cpp).
#include "sim/clock.h"

#include "platform/sys.h"
#include "sim/board.h"
#include "sim/device.h"

#include <cerrno>

namespace sim {

namespace {

constexpr int64_t US_PER_SECOND = 1000000;
constexpr int64_t NS_PER_US = 1000;

int64_t roundedUpUs(const struct timespec& span)
{
    return span.tv_sec * US_PER_SECOND + (span.tv_nsec + NS_PER_US - 1) / NS_PER_US;
}

// How far the board's wall clock is set from the host's: clock.wall in the
// board state, in seconds. The monotonic clock does not follow it.
int64_t wallSetUs()
{
    const Board& board = Board::current();
    if (!board.ready())
        return 0;
    return int64_t{static_cast<int32_t>(board.read().get("clock.wall"))} * US_PER_SECOND;
}

// Moves a clock reading on by `us` microseconds.
template <class Reading, class Fraction>
void moveOn(Reading& reading, Fraction Reading::*fraction, int64_t perSecond, int64_t us)
{
    int64_t units = reading.*fraction + us * (perSecond / US_PER_SECOND);
    int64_t seconds = units / perSecond - (units % perSecond < 0 ? 1 : 0);
    reading.tv_sec += static_cast<time_t>(seconds);
    reading.*fraction = static_cast<Fraction>(units - seconds * perSecond);
}

}  // namespace

}  // namespace sim

namespace sys {

int gettimeofday(struct timeval* tv, void* tz)
{
    int result = ::gettimeofday(tv, static_cast<struct timezone*>(tz));
    if (result == 0 && tv != nullptr)
        sim::moveOn(*tv, &timeval::tv_usec, sim::US_PER_SECOND, sim::sleptMicroseconds() + sim::wallSetUs());
    return result;
}

int clock_gettime(clockid_t clock, struct timespec* ts)
{
    int result = ::clock_gettime(clock, ts);
    if (result == 0) {
        int64_t set = clock == CLOCK_REALTIME ? sim::wallSetUs() : 0;
        sim::moveOn(*ts, &timespec::tv_nsec, sim::US_PER_SECOND * sim::NS_PER_US, sim::sleptMicroseconds() + set);
    }
    return result;
}

// select with no descriptor to watch is the timing helpers' sleep, the one
// select that virtual time takes over; like Linux, it leaves no time over.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    bool sleep = nfds == 0 && readfds == nullptr && writefds == nullptr && exceptfds == nullptr;
    if (!sim::virtualTime() || !sleep || timeout == nullptr)
        return ::select(nfds, readfds, writefds, exceptfds, timeout);
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
        return sim::failWith(EINVAL);
    sim::advanceVirtual(timeout->tv_sec * sim::US_PER_SECOND + timeout->tv_usec);
    *timeout = {};
    return 0;
}

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!sim::virtualTime())
        return ::nanosleep(req, rem);
    if (req == nullptr)
        return sim::failWith(EFAULT);
    if (req->tv_sec < 0 || req->tv_nsec < 0 || req->tv_nsec >= sim::US_PER_SECOND * sim::NS_PER_US)
        return sim::failWith(EINVAL);
    sim::advanceVirtual(sim::roundedUpUs(*req));
    return 0;
}

int usleep(useconds_t usec)
{
    if (!sim::virtualTime())
        return ::usleep(usec);
    sim::advanceVirtual(usec);
    return 0;
}

}  // namespace sys
