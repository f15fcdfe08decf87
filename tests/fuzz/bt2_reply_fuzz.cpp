// SPDX-License-Identifier: MIT
// BT2 replies of any shape, at any pace, on a line that may hang up: the
// variable- and fixed-length exchanges give a result from their list, copy
// no more data than the reply holds, and are done within their time-outs.
//
// Input: a mode byte (exchange, and for the general fixed-length one the
// reply and compare lengths), then the line's events.
#include "platform/sys.h"
#include "tests/fuzz/support/plan_input.h"
#include "unitctl/bluetooth/btprotocol.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint8_t REQUEST[] = {0x03, 0x00};  // read the local name
// The head that replies are compared with, as long as the longest reply:
// the callers' heads are as long as the part they compare.
constexpr std::array<uint8_t, 2 + BT2_MAX_LENGTH + 1> HEAD = {0x03, 0x04, 0x01, 0x41};
// One read per length or status byte and one for the rest, each bounded
// by the reply time-out; a little more for the clock reads themselves.
constexpr uint32_t EXCHANGE_BOUND_MS = 3 * BT2_REPLY_TIMEOUT_MS + 100;

bool transportCode(int result) { return result >= BT2_ERR_NO_STATUS && result <= BT2_ERR_NO_REPLY; }

void variable()
{
    // Exactly the room the caller promises: anything more is a write past it.
    std::vector<uint8_t> data(BT2_MAX_DATA);
    int result = doCommandV(REQUEST, sizeof REQUEST, data.data());
    bool valid = (result >= 0 && result <= static_cast<int>(BT2_MAX_DATA)) || transportCode(result) ||
                 (result <= BT2_ERR_STATUS - 2 && result >= BT2_ERR_STATUS - 255);
    if (!valid)
        abort();
}

void fixed(int replyLength, int compareLength)
{
    std::vector<uint8_t> data(replyLength > static_cast<int>(BT2_HEAD_SIZE) ? replyLength - BT2_HEAD_SIZE : 1);
    int result = doCommand(REQUEST, sizeof REQUEST, HEAD.data(), replyLength, compareLength, data.data());
    if (result < BT2_ERR_TOO_LONG || result > 255)
        abort();
}

void exchange()
{
    std::vector<uint8_t> reply(BT2_HEAD_SIZE);
    int result = bt2Exchange(REQUEST, sizeof REQUEST, HEAD.data(), reply.data(), BT2_HEAD_SIZE);
    if (result != BT2_ERR_NO_REPLY && (result < 0 || result > 255))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    auto mode = input.ConsumeIntegral<uint8_t>();
    auto replyLength = input.ConsumeIntegralInRange<int>(0, 2 + BT2_MAX_LENGTH + 1);
    auto compareLength = input.ConsumeIntegralInRange<int>(-1, replyLength + 1);
    fuzz::Plan plan;
    plan.serialHangsUp = input.ConsumeBool();
    plan.serial = fuzz::takeEvents(input, 8, 70);
    fuzz::begin(std::move(plan));
    iFD = sys::open("/dev/ttyAT2", 0);
    switch (mode % 3) {
        case 0:
            variable();
            break;
        case 1:
            fixed(replyLength, compareLength);
            break;
        default:
            exchange();
            break;
    }
    if (fuzz::elapsedMs() > EXCHANGE_BOUND_MS)
        abort();  // an exchange that outlives its time-outs
    bt2_close();
    fuzz::end();
    return 0;
}
