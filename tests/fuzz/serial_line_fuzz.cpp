// SPDX-License-Identifier: MIT
// The timed serial reads on a line that delivers anything, at any pace, and
// may hang up: each stores within its buffer, returns a count that fits,
// and is done within its time-out.
//
// Input: the read (line, data or select), the buffer size and the
// time-out, then the line's events.
#include "platform/sys.h"
#include "tests/fuzz/support/plan_input.h"
#include "util/utilserial.h"

#include <sys/time.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Clock reads cost virtual time too; a read may overrun by a few of them.
constexpr uint32_t SLACK_MS = 50;

void line(int fd, int max, unsigned timeout)
{
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(max));
    int length = SerialWaitLine(fd, max, timeout, buffer.get());
    if (length == 0 || length > max || length < -1)
        abort();
    // Stored text holds no line feed and does not start with a carriage return.
    if (length > 0 && (memchr(buffer.get(), '\n', static_cast<size_t>(length)) != nullptr || buffer[0] == '\r'))
        abort();
}

void data(int fd, unsigned count, unsigned timeout)
{
    auto buffer = std::make_unique<uint8_t[]>(count);
    if (SerialWaitData(fd, count, timeout, buffer.get()) > count)
        abort();
}

void selected(int fd, unsigned count, unsigned timeout)
{
    auto buffer = std::make_unique<uint8_t[]>(count);
    timeval left{static_cast<time_t>(timeout / 1000), static_cast<suseconds_t>(timeout % 1000 * 1000)};
    int got = SerialWaitDataEx(fd, count, buffer.get(), &left);
    if (got < 0 || static_cast<unsigned>(got) > count)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider input(bytes, size);
    auto mode = input.ConsumeIntegral<uint8_t>();
    auto count = input.ConsumeIntegralInRange<int>(1, 80);
    auto timeout = input.ConsumeIntegralInRange<unsigned>(0, 5000);
    fuzz::Plan plan;
    plan.serialHangsUp = input.ConsumeBool();
    plan.serial = fuzz::takeEvents(input, 8, 70);
    fuzz::begin(std::move(plan));
    int fd = sys::open("/dev/ttyAT2", 0);
    switch (mode % 3) {
        case 0:
            line(fd, count, timeout);
            break;
        case 1:
            data(fd, static_cast<unsigned>(count), timeout);
            break;
        default:
            selected(fd, static_cast<unsigned>(count), timeout);
            break;
    }
    if (fuzz::elapsedMs() > timeout + SLACK_MS)
        abort();  // the read outlived its time-out
    sys::close(fd);
    fuzz::end();
    return 0;
}
