// SPDX-License-Identifier: MIT
#include "tests/fuzz/support/plan_input.h"

#include "sim/models/model.h"

#include <algorithm>

namespace fuzz {
namespace {

// A string that ends before its longest length ends on a backslash and any
// other byte.
constexpr uint8_t TEXT_END[] = {'\\', 'x'};

// The nodes a plan can take away or make fail, one bit each: the device
// models' nodes, then the others.
std::vector<std::string> modelNodes()
{
    std::vector<std::string> nodes;
    // The order of the models, and of the nodes within each, sets the bit numbers in a plan's
    // masks, so a node added to a model moves the bit of every name after it and changes what
    // stored inputs mean.
    for (const sim::Model* model : sim::models())
        nodes.insert(nodes.end(), model->nodes.begin(), model->nodes.end());
    return nodes;
}

std::vector<std::string> absentNodes()
{
    std::vector<std::string> nodes = modelNodes();
    nodes.insert(nodes.end(), {"uevent", GADGET_CONNECTED, PORTS_FILE});
    return nodes;
}

std::vector<std::string> failingNodes()
{
    // With n model nodes, the seven names added below take bits n to n + 6; a name whose bit would
    // be 16 or more can't be chosen by an input.
    std::vector<std::string> nodes = modelNodes();
    // The listener's faults after the others, so that a plan's bits keep their meaning.
    nodes.insert(nodes.end(), {"uevent", "uevent.bind", UEVENT_OVERRUN, UEVENT_RECEIVE_OVERRUN, UEVENT_RECEIVE_FAILS,
                               UEVENT_POLL_FAILS, UEVENT_BUFFER_REFUSED});
    return nodes;
}

// The mask takes two bytes however many names there are, so the length of the list never shifts
// the fields read after it. Bits without a name are ignored: with three names, a mask of 0x000D
// gives the first and the third.
void takeSet(FuzzedDataProvider& input, const std::vector<std::string>& names, std::set<std::string>& into)
{
    auto mask = input.ConsumeIntegral<uint16_t>();
    for (size_t i = 0; i < names.size() && i < PLAN_MASK_BITS; ++i)
        if ((mask >> i & 1) != 0)
            into.insert(names[i]);
}

// Walks the names rather than the set, so a member that is not among the first PLAN_MASK_BITS
// names is dropped without notice.
void putSet(InputWriter& output, const std::vector<std::string>& names, const std::set<std::string>& set)
{
    uint16_t mask = 0;
    for (size_t i = 0; i < names.size() && i < PLAN_MASK_BITS; ++i)
        if (set.count(names[i]) != 0)
            mask = static_cast<uint16_t>(mask | 1u << i);
    output.integral(mask);
}

// The fields must be read in the order in which putScreen writes them; the values are taken over
// the full 32 bits, without regard to whether they fit together.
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

void putScreen(InputWriter& output, const Plan& plan)
{
    for (uint32_t field : {plan.fix.smem_len, plan.fix.line_length, plan.var.xres, plan.var.yres, plan.var.xres_virtual,
                           plan.var.yres_virtual, plan.var.bits_per_pixel})
        output.integral(field);
}

// A path without an entry gives the same text as an empty file, so the two are written alike, and
// takePlan reads both back as an entry with empty content.
std::string fileText(const Plan& plan, const char* path)
{
    auto file = plan.files.find(path);
    return file == plan.files.end() ? std::string() : file->second;
}

}  // namespace

const std::vector<std::string>& absentCandidates()
{
    static const std::vector<std::string> nodes = absentNodes();
    return nodes;
}

const std::vector<std::string>& failingCandidates()
{
    static const std::vector<std::string> nodes = failingNodes();
    return nodes;
}

std::deque<Event> takeEvents(FuzzedDataProvider& input, size_t maxEvents, size_t maxBytes)
{
    std::deque<Event> events;
    auto count = input.ConsumeIntegralInRange<size_t>(0, maxEvents);
    uint32_t due = 0;
    for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        // Delays add up, so the events come out sorted by time: delay bytes 3 and 5 make events
        // due at 30 and 80 ms.
        due += input.ConsumeIntegral<uint8_t>() * STEP_MS;
        Event event;
        event.due = due;
        event.sender = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint32_t>();
        // The length is at least 1, but the run is shorter, or even empty, when the data ends
        // first; an empty event is not kept.
        event.bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, maxBytes));
        if (!event.bytes.empty())
            events.push_back(std::move(event));
    }
    return events;
}

void putEvents(InputWriter& output, const std::deque<Event>& events, size_t maxEvents, size_t maxBytes)
{
    std::vector<const Event*> kept;
    // The choice is made before anything is written, because the count goes first and must equal
    // the number of events that follow.
    for (const Event& event : events)
        if (!event.bytes.empty() && kept.size() < maxEvents)
            kept.push_back(&event);
    output.integral<size_t>(kept.size(), 0, maxEvents);
    uint32_t due = 0;
    for (const Event* event : kept) {
        // The inner min gives a delay of 0, not an unsigned wrap, for an event due before the time
        // reached so far. That time is the one the reader will compute, so rounding does not build
        // up: events due at 47 and 95 ms get delays 4 and 5, and read back as 40 and 90.
        auto delay = static_cast<uint8_t>(std::min<uint32_t>((event->due - std::min(due, event->due)) / STEP_MS, 255));
        due += delay * STEP_MS;
        output.integral(delay);
        output.boolean(event->sender == 0);
        if (event->sender != 0)
            output.integral(event->sender);
        size_t size = std::min(event->bytes.size(), maxBytes);
        output.integral<size_t>(size, 1, maxBytes);
        output.bytes({event->bytes.begin(), event->bytes.begin() + static_cast<long>(size)});
    }
}

// The order of these reads is the input format; putPlan must make the matching writes in the same
// order, so a change to one needs the same change in the other.
Plan takePlan(FuzzedDataProvider& input)
{
    Plan plan;
    takeSet(input, absentCandidates(), plan.absent);
    takeSet(input, failingCandidates(), plan.failing);
    plan.serialHangsUp = input.ConsumeBool();
    for (auto n = input.ConsumeIntegralInRange<int>(0, PLAN_POWER_WORDS); n > 0; --n)
        plan.powerWords.push_back(input.ConsumeIntegral<uint32_t>());
    plan.pioLevels = input.ConsumeIntegral<uint32_t>();
    takeScreen(input, plan);
    for (uint8_t byte : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, PLAN_GAUGE_BYTES)))
        plan.gauge.push_back(byte);
    plan.files[GADGET_CONNECTED] = input.ConsumeRandomLengthString(PLAN_ATTRIBUTE_TEXT);
    plan.files[PORTS_FILE] = input.ConsumeRandomLengthString(PLAN_PORTS_TEXT);
    plan.serial = takeEvents(input, PLAN_EVENTS, PLAN_SERIAL_BYTES);
    plan.keys = takeEvents(input, PLAN_EVENTS, PLAN_KEY_BYTES);
    plan.uevents = takeEvents(input, PLAN_EVENTS, PLAN_UEVENT_BYTES);
    return plan;
}

void putPlan(InputWriter& output, const Plan& plan)
{
    putSet(output, absentCandidates(), plan.absent);
    putSet(output, failingCandidates(), plan.failing);
    output.boolean(plan.serialHangsUp);
    int words = std::min(static_cast<int>(plan.powerWords.size()), PLAN_POWER_WORDS);
    output.integral(words, 0, PLAN_POWER_WORDS);
    for (int i = 0; i < words; ++i)
        output.integral(plan.powerWords[static_cast<size_t>(i)]);
    output.integral(plan.pioLevels);
    putScreen(output, plan);
    size_t gauge = std::min(plan.gauge.size(), PLAN_GAUGE_BYTES);
    output.integral<size_t>(gauge, 0, PLAN_GAUGE_BYTES);
    output.bytes({plan.gauge.begin(), plan.gauge.begin() + static_cast<long>(gauge)});
    output.text(fileText(plan, GADGET_CONNECTED), PLAN_ATTRIBUTE_TEXT);
    output.text(fileText(plan, PORTS_FILE), PLAN_PORTS_TEXT);
    putEvents(output, plan.serial, PLAN_EVENTS, PLAN_SERIAL_BYTES);
    putEvents(output, plan.keys, PLAN_EVENTS, PLAN_KEY_BYTES);
    putEvents(output, plan.uevents, PLAN_EVENTS, PLAN_UEVENT_BYTES);
}

void InputWriter::bytes(const std::vector<uint8_t>& bytes) { steps_.push_back({false, bytes.empty(), false, bytes}); }

void InputWriter::text(const std::string& text, size_t maxLength)
{
    Step step{false, text.empty(), false, {}};
    for (char c : text.substr(0, maxLength)) {
        if (c == '\\')
            step.bytes.push_back('\\');  // a backslash is doubled
        step.bytes.push_back(static_cast<uint8_t>(c));
    }
    // The reader stops by itself after maxLength characters, a doubled backslash counting as one,
    // so a text of full length takes no terminator; one written there would be read as part of the
    // next string or byte run.
    step.terminated = text.size() < maxLength;
    if (step.terminated)
        step.bytes.insert(step.bytes.end(), std::begin(TEXT_END), std::end(TEXT_END));
    steps_.push_back(std::move(step));
}

std::vector<uint8_t> InputWriter::finish(const std::vector<uint8_t>& rest)
{
    std::vector<Step> steps = steps_;
    // Trimming is right only with nothing after the steps: with a rest, the reader would take its
    // bytes for the values left out. It works on a copy, so the writer's own steps stay whole.
    if (rest.empty()) {
        while (!steps.empty() && steps.back().asRunOut)
            steps.pop_back();
        // The last string ends where the input does.
        if (!steps.empty() && steps.back().terminated)
            steps.back().bytes.resize(steps.back().bytes.size() - sizeof TEXT_END);
    }
    std::vector<uint8_t> input;
    std::vector<uint8_t> end;
    for (const Step& step : steps) {
        std::vector<uint8_t>& into = step.atEnd ? end : input;
        into.insert(into.end(), step.bytes.begin(), step.bytes.end());
    }
    input.insert(input.end(), rest.begin(), rest.end());
    // Reversed because the reader takes integers from the last byte backwards: a first uint16_t of
    // 0x1234 is stored in its step as 12 34 and ends the input as 34 12, so 12 is read first and
    // becomes the high byte.
    input.insert(input.end(), end.rbegin(), end.rend());
    return input;
}

}  // namespace fuzz
