// SPDX-License-Identifier: MIT
// Reading a scripted board's plan out of a fuzzer's input, and writing one
// back as input, for a mutator that changes a plan field by field.
#pragma once

#include "tests/fuzz/support/scripted_board.h"
#include "unitctl/events/usbwait.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace fuzz {

// The most that a plan takes of each part. Events come this many per stream
// at most, each one to this many bytes, and each after the one before by
// up to 255 steps of STEP_MS.
constexpr size_t PLAN_MASK_BITS = 16;
constexpr int PLAN_POWER_WORDS = 4;
constexpr size_t PLAN_GAUGE_BYTES = 64;
constexpr size_t PLAN_ATTRIBUTE_TEXT = 8;
constexpr size_t PLAN_PORTS_TEXT = 256;
constexpr size_t PLAN_EVENTS = 8;
constexpr size_t PLAN_SERIAL_BYTES = 70;
constexpr size_t PLAN_KEY_BYTES = 4;
constexpr size_t PLAN_UEVENT_BYTES = 600;
constexpr uint32_t STEP_MS = 10;

// The serial ports' list, whose content a plan gives; the other such file
// is the gadget attribute (GADGET_CONNECTED).
constexpr const char* PORTS_FILE = "/proc/tty/driver/serial";

// Events as the input gives them: a count, then for each a delay after the
// one before (in STEP_MS steps) and its bytes.
std::deque<Event> takeEvents(FuzzedDataProvider& input, size_t maxEvents, size_t maxBytes);

// A whole board: which nodes are absent or failing, power words, register
// levels, gauge replies, screen geometry, the gadget attribute, and the
// serial line, key and uevent streams. An input that runs out leaves every
// node present and working, and every stream quiet.
Plan takePlan(FuzzedDataProvider& input);

// The nodes that a plan can take away, and those it can make fail, in the
// order of their bits in the input (the first PLAN_MASK_BITS of each).
const std::vector<std::string>& absentCandidates();
const std::vector<std::string>& failingCandidates();

// Input that a FuzzedDataProvider reads back as the values written, in the
// order written: integers at the end (the first one last), byte runs and
// strings at the front, the remaining bytes between. Values that an input
// which has run out gives as well (the least value of a range, empty runs
// and strings) are left out at the end, so the input is no longer than it
// must be.
class InputWriter {
public:
    // As ConsumeIntegralInRange<T>(min, max), or ConsumeIntegral<T>().
    template <typename T>
    void integral(T value, T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max())
    {
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
        Step step{true, offset == 0, false, {}};
        size_t count = 0;
        while (count < sizeof(T) && (range >> (8 * count)) > 0)
            ++count;
        // The reader shifts each byte in below the ones before.
        for (size_t i = count; i-- > 0;)
            step.bytes.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        steps_.push_back(std::move(step));
    }
    void boolean(bool value) { integral<uint8_t>(value ? 1 : 0); }
    // As ConsumeBytes of their count, which the reader took just before.
    void bytes(const std::vector<uint8_t>& bytes);
    // As ConsumeRandomLengthString(maxLength); a longer text is cut.
    void text(const std::string& text, size_t maxLength);
    // The input, with `rest` as what ConsumeRemainingBytes gives at the end.
    std::vector<uint8_t> finish(const std::vector<uint8_t>& rest = {});

private:
    struct Step {
        bool atEnd;
        bool asRunOut;    // what a reader also gets once the input has run out
        bool terminated;  // a string that ends on its two-byte terminator
        std::vector<uint8_t> bytes;
    };
    std::vector<Step> steps_;
};

void putEvents(InputWriter& output, const std::deque<Event>& events, size_t maxEvents, size_t maxBytes);
// The input that takePlan reads as `plan`, as far as the input can say it:
// parts beyond its limits are left out.
void putPlan(InputWriter& output, const Plan& plan);

}  // namespace fuzz
