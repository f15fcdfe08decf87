// SPDX-License-Identifier: MIT
#include "tests/fuzz/support/plan_input.h"

#include "sim/models/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {
namespace {

// Turns a fuzzer's input into a plan: takePlan draws part after part from one FuzzedDataProvider,
// while takeEvents draws a single stream and also serves targets that need no more than that. The
// order and width of the draws are the input format, so changing either gives stored inputs
// another meaning. Absent and failing nodes are picked by bit masks over name lists that start
// with the device models' nodes. Used-up input yields the lowest value of each draw, hence empty
// sets and streams.
constexpr uint32_t STEP_MS = 10;

// The nodes a plan can take away or make fail, one bit each: the device
// models' nodes, then the others.
std::vector<std::string> modelNodes()
{
    std::vector<std::string> nodes;
    for (const sim::Model* model : sim::models())
        nodes.insert(nodes.end(), model->nodes.begin(), model->nodes.end());
    return nodes;
}

std::vector<std::string> absentNodes()
{
    std::vector<std::string> nodes = modelNodes();
    nodes.insert(nodes.end(), {"uevent", "/sys/devices/platform/at91_udc/gadget/connected", "/proc/tty/driver/serial"});
    return nodes;
}

std::vector<std::string> failingNodes()
{
    std::vector<std::string> nodes = modelNodes();
    nodes.insert(nodes.end(), {"uevent", "uevent.bind"});
    return nodes;
}

void takeSet(FuzzedDataProvider& input, const std::vector<std::string>& names, std::set<std::string>& into)
{
    auto mask = input.ConsumeIntegral<uint16_t>();
    // Bit i picks names[i]: a mask of 0x0005 takes the first and the third name. Names past the
    // sixteenth have no bit and are left out.
    for (size_t i = 0; i < names.size() && i < 16; ++i)
        if ((mask >> i & 1) != 0)
            into.insert(names[i]);
}

void takeScreen(FuzzedDataProvider& input, Plan& plan)
{
    plan.fix.smem_len = input.ConsumeIntegral<uint32_t>();
    plan.fix.line_length = input.ConsumeIntegral<uint32_t>();
    plan.var.xres = input.ConsumeIntegral<uint32_t>();
    plan.var.yres = input.ConsumeIntegral<uint32_t>();
    plan.var.xres_virtual = input.ConsumeIntegral<uint32_t>();
    plan.var.yres_virtual = input.ConsumeIntegral<uint32_t>();
    plan.var.bits_per_pixel = input.ConsumeIntegral<uint32_t>();
}

}  // namespace

std::deque<Event> takeEvents(FuzzedDataProvider& input, size_t maxEvents, size_t maxBytes)
{
    std::deque<Event> events;
    auto count = input.ConsumeIntegralInRange<size_t>(0, maxEvents);
    uint32_t due = 0;
    for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        // Delays add up, so the events stay sorted by due time, which the board relies on: delays
        // of 3 and 5 steps give 30 and 80 ms.
        due += input.ConsumeIntegral<uint8_t>() * STEP_MS;
        Event event;
        event.due = due;
        // In netlink, sender 0 is the kernel; any other number is a user process.
        event.sender = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint32_t>();
        event.bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, maxBytes));
        // On used-up input ConsumeBytes gives nothing even for a length of 1. An empty event would
        // be read as 0 bytes, which on the serial line means a hang-up.
        if (!event.bytes.empty())
            events.push_back(std::move(event));
    }
    return events;
}

Plan takePlan(FuzzedDataProvider& input)
{
    Plan plan;
    static const std::vector<std::string> absent = absentNodes();
    static const std::vector<std::string> failing = failingNodes();
    takeSet(input, absent, plan.absent);
    takeSet(input, failing, plan.failing);
    plan.serialHangsUp = input.ConsumeBool();
    for (auto n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
        plan.powerWords.push_back(input.ConsumeIntegral<uint32_t>());
    plan.pioLevels = input.ConsumeIntegral<uint32_t>();
    takeScreen(input, plan);
    for (uint8_t byte : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64)))
        plan.gauge.push_back(byte);
    plan.files["/sys/devices/platform/at91_udc/gadget/connected"] = input.ConsumeRandomLengthString(8);
    plan.files["/proc/tty/driver/serial"] = input.ConsumeRandomLengthString(256);
    plan.serial = takeEvents(input, 8, 70);
    plan.keys = takeEvents(input, 8, 4);
    plan.uevents = takeEvents(input, 8, 600);
    return plan;
}

}  // namespace fuzz
