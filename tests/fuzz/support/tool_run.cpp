// SPDX-License-Identifier: MIT
#include "tests/fuzz/support/tool_run.h"

#include "tests/fuzz/support/plan_input.h"
#include "unitctl/bluetooth/btprotocol.h"
#include "unitctl/events/powerbutton.h"
#include "unitctl/signing/vensaupgrade.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <random>

// libFuzzer's own mutations, with its dictionary, on one part of the input.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz {
namespace {

using Random = std::minstd_rand;

// The commands of the dispatcher's table.
constexpr const char* COMMAND_WORDS[] = {
    "checksign", "createsign",  "usbconnected", "usbconnect",     "usbdisconnect", "usbdrive",
    "usbdevice", "poweroff",    "bt2name",      "bt2mac",         "bt2art",        "bt2power",
    "bt2rate",   "bt2linktout", "bt2pagescan",  "bt2inquiryscan", "version",
};

// Arguments of those commands: times in ms, speeds, powers, names, numbers
// past 32 bits, and words whose length picks the upgrade file or another.
constexpr const char* ARGUMENTS[] = {
    "0",      "1",          "-1",          "11",      "100",
    "200",    "1280",       "2000",        "9600",    "38400",
    "115200", "4294967297", "-4294967297", "kitchen", "a name longer than the module keeps",
    "ab",     "abc",
};

// Module replies: the opcode of a request (or of a mode switch), the length
// of what follows, the status (1: done) and the data.
constexpr uint8_t BT2_OPCODES[] = {0x01, 0x50, 0x14, 0x15, 0x1C, 0x1D, 0x41, 0x42, 0xC1, 0xC3, 0xC5, 0xC7, 0xD2, 0xD3};
constexpr uint8_t BT2_LENGTHS[] = {1, 1, 1, 3, 6, 7};  // most replies hold their status alone

constexpr uint32_t POWER_WORDS[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint32_t PIO_LEVELS[] = {0, 0x10, 0xFFFFFFFF};
constexpr const char* ATTRIBUTES[] = {"0", "1", "", "-1", "2", "x"};

// Screens: video memory, line length, resolution and depth.
struct Geometry {
    uint32_t memory, line, xres, yres, depth;
};
constexpr Geometry GEOMETRIES[] = {
    {38400, 160, 320, 240, 4},
    {153600, 640, 320, 240, 16},
    {1024, 16, 128, 64, 1},
    {0, 0, 0, 0, 0},
};

constexpr size_t MAX_WORD = 40;
constexpr size_t MAX_UPGRADE = 1024;
constexpr uint32_t MAX_STEPS = 255;

size_t below(Random& random, size_t n) { return random() % n; }

uint8_t anyByte(Random& random) { return static_cast<uint8_t>(random()); }

template <typename T, size_t N>
const T& pick(Random& random, const T (&list)[N])
{
    return list[below(random, N)];
}

void mutateBytes(std::vector<uint8_t>& bytes, size_t maxSize)
{
    if (bytes.empty())
        bytes.push_back(0);
    size_t size = std::min(bytes.size(), maxSize);
    bytes.resize(maxSize);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, maxSize));
}

void mutateText(std::string& text, size_t maxSize)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    mutateBytes(bytes, maxSize);
    text.assign(bytes.begin(), bytes.end());
}

std::string message(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text.append(line).push_back('\0');
    return text;
}

// What the kernel sends when the host comes or goes, and when a USB device
// and its disk appear on the host port.
const std::string& anyUevent(Random& random)
{
    static const std::string UEVENTS[] = {
        message({"change@/devices/platform/at91_udc/gadget", "ACTION=change",
                 "DEVPATH=/devices/platform/at91_udc/gadget", "STATUS=connected"}),
        message({"change@/devices/platform/at91_udc/gadget", "ACTION=change",
                 "DEVPATH=/devices/platform/at91_udc/gadget", "STATUS=suspended"}),
        message(
            {"add@/devices/platform/at91_ohci/usb1/1-1", "ACTION=add", "DEVPATH=/devices/platform/at91_ohci/usb1/1-1"}),
        message({"add@/block/sda", "ACTION=add", "DEVPATH=/block/sda"}),
    };
    return pick(random, UEVENTS);
}

// Mostly soon after the event before, sometimes seconds later.
uint32_t anyDelay(Random& random)
{
    return static_cast<uint32_t>(below(random, 2) == 0 ? below(random, 8) : below(random, MAX_STEPS + 1)) * STEP_MS;
}

// Puts `event` at any place of `stream`, `delay` after the one before it;
// the events after it keep their distances.
void insertEvent(std::deque<Event>& stream, Event event, uint32_t delay, Random& random)
{
    if (stream.size() >= PLAN_EVENTS)
        stream.pop_back();
    size_t at = below(random, stream.size() + 1);
    event.due = (at == 0 ? 0 : stream[at - 1].due) + delay;
    for (size_t i = at; i < stream.size(); ++i)
        stream[i].due += delay;
    stream.insert(stream.begin() + static_cast<long>(at), std::move(event));
}

void removeEvent(std::deque<Event>& stream, size_t at)
{
    uint32_t gap = stream[at].due - (at == 0 ? 0 : stream[at - 1].due);
    stream.erase(stream.begin() + static_cast<long>(at));
    for (size_t i = at; i < stream.size(); ++i)
        stream[i].due -= gap;
}

std::vector<std::string>& commandLine(ToolRun& run, Random& random)
{
    if (run.words.empty())
        run.words.emplace_back(pick(random, COMMAND_WORDS));
    return run.words;
}

// --- The mutations, one part each ---------------------------------------------

void newCommand(ToolRun& run, Random& random) { commandLine(run, random)[0] = pick(random, COMMAND_WORDS); }

// Adds, replaces or drops an argument.
void newArgument(ToolRun& run, Random& random)
{
    std::vector<std::string>& words = commandLine(run, random);
    if (words.size() > 1 && below(random, 4) == 0) {
        words.pop_back();
        return;
    }
    size_t at = 1 + below(random, words.size());
    words.resize(std::max(words.size(), at + 1));
    words[at] = pick(random, ARGUMENTS);
}

void wordBytes(ToolRun& run, Random& random)
{
    std::vector<std::string>& words = commandLine(run, random);
    mutateText(words[below(random, words.size())], MAX_WORD);
}

void toggle(std::set<std::string>& set, const std::string& name)
{
    if (set.erase(name) == 0)
        set.insert(name);
}

// Takes a node away or makes it fail (or chooses a fault of the listener),
// or gives it back; or gives every node back, as most runs want them.
void nodes(ToolRun& run, Random& random)
{
    Plan& plan = run.plan;
    if (below(random, 3) == 0) {
        plan.absent.clear();
        plan.failing.clear();
        return;
    }
    bool absent = below(random, 2) == 0;
    const std::vector<std::string>& names = absent ? absentCandidates() : failingCandidates();
    toggle(absent ? plan.absent : plan.failing, names[below(random, std::min(names.size(), PLAN_MASK_BITS))]);
}

void powerWords(ToolRun& run, Random& random)
{
    std::deque<uint32_t>& words = run.plan.powerWords;
    words.clear();
    for (size_t n = 1 + below(random, PLAN_POWER_WORDS); n > 0; --n)
        words.push_back(below(random, 4) == 0 ? static_cast<uint32_t>(random()) : pick(random, POWER_WORDS));
}

void pioLevels(ToolRun& run, Random& random) { run.plan.pioLevels = pick(random, PIO_LEVELS); }

void screen(ToolRun& run, Random& random)
{
    const Geometry& geometry = pick(random, GEOMETRIES);
    Plan& plan = run.plan;
    plan.fix.smem_len = geometry.memory;
    plan.fix.line_length = geometry.line;
    plan.var.xres = plan.var.xres_virtual = geometry.xres;
    plan.var.yres = plan.var.yres_virtual = geometry.yres;
    plan.var.bits_per_pixel = geometry.depth;
}

void gauge(ToolRun& run, Random&)
{
    std::vector<uint8_t> bytes(run.plan.gauge.begin(), run.plan.gauge.end());
    mutateBytes(bytes, PLAN_GAUGE_BYTES);
    run.plan.gauge.assign(bytes.begin(), bytes.end());
}

void files(ToolRun& run, Random& random)
{
    if (below(random, 4) == 0)
        mutateText(run.plan.files[PORTS_FILE], PLAN_PORTS_TEXT);
    else
        run.plan.files[GADGET_CONNECTED] = pick(random, ATTRIBUTES);
}

// A whole reply of the module, mostly one that says "done".
Event moduleReply(Random& random)
{
    uint8_t length =
        below(random, 4) == 0 ? static_cast<uint8_t>(below(random, 2 + BT2_MAX_LENGTH)) : pick(random, BT2_LENGTHS);
    uint8_t status = below(random, 8) == 0 ? anyByte(random) : BT2_STATUS_OK;
    Event reply{0, {pick(random, BT2_OPCODES), length, status}, 0};
    while (reply.bytes.size() < 2u + length)
        reply.bytes.push_back(anyByte(random));
    return reply;
}

Event modeReply(const uint8_t (&answer)[BT2_HEAD_SIZE]) { return {0, {std::begin(answer), std::end(answer)}, 0}; }

void reply(ToolRun& run, Random& random)
{
    insertEvent(run.plan.serial, moduleReply(random), anyDelay(random), random);
    if (below(random, 4) == 0)
        run.plan.serialHangsUp = !run.plan.serialHangsUp;
}

// What a module that does its job answers to a command: the switch to host
// mode, the request, the switch back to run mode.
void session(ToolRun& run, Random& random)
{
    std::deque<Event>& line = run.plan.serial;
    line = {modeReply(answer_switch2host), moduleReply(random), modeReply(answer_switch2run)};
}

void key(ToolRun& run, Random& random)
{
    constexpr uint8_t KEYS[] = {KEY_POWER_PRESSED, KEY_POWER_RELEASED};
    Event key{0, {below(random, 4) == 0 ? anyByte(random) : pick(random, KEYS)}, 0};
    insertEvent(run.plan.keys, std::move(key), anyDelay(random), random);
}

// A uevent, mostly from the kernel.
void uevent(ToolRun& run, Random& random)
{
    const std::string& text = anyUevent(random);
    Event event{0, {text.begin(), text.end()}, below(random, 8) == 0 ? static_cast<uint32_t>(random()) : 0};
    insertEvent(run.plan.uevents, std::move(event), anyDelay(random), random);
}

// Drops an event, or changes its bytes, sender or delay.
void changeEvent(ToolRun& run, Random& random)
{
    std::deque<Event>* streams[] = {&run.plan.serial, &run.plan.keys, &run.plan.uevents};
    constexpr size_t MAX_BYTES[] = {PLAN_SERIAL_BYTES, PLAN_KEY_BYTES, PLAN_UEVENT_BYTES};
    size_t which = below(random, std::size(streams));
    std::deque<Event>& stream = *streams[which];
    if (stream.empty())
        return;
    size_t at = below(random, stream.size());
    Event event = stream[at];
    removeEvent(stream, at);
    switch (below(random, 4)) {
        case 0:
            return;
        case 1:
            event.sender = event.sender == 0 ? static_cast<uint32_t>(random()) : 0;
            break;
        case 2:
            mutateBytes(event.bytes, MAX_BYTES[which]);
            break;
        default:
            break;
    }
    insertEvent(stream, std::move(event), anyDelay(random), random);
}

// An upgrade file with a header that carries the tag, or other bytes.
void upgrade(ToolRun& run, Random& random)
{
    std::vector<uint8_t>& file = run.upgrade;
    if (below(random, 2) == 0) {
        mutateBytes(file, MAX_UPGRADE);
        return;
    }
    file = {UPGRADE_TAG & 0xFF, UPGRADE_TAG >> 8};
    for (size_t size = UPGRADE_HEADER_SIZE + below(random, 64); file.size() < size;)
        file.push_back(anyByte(random));
}

using Mutation = void (*)(ToolRun& run, Random& random);
constexpr Mutation MUTATIONS[] = {
    newCommand, newArgument, wordBytes, nodes, powerWords, pioLevels,   screen,  gauge,
    files,      reply,       session,   key,   uevent,     changeEvent, upgrade,
};
constexpr size_t MOST_MUTATIONS = 3;
// One mutation in this many is libFuzzer's own, on the bytes as they are.
constexpr size_t BYTE_MUTATIONS = 5;

}  // namespace

ToolRun readToolRun(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    ToolRun run;
    std::string text = input.ConsumeRandomLengthString(RUN_WORDS_TEXT);
    for (size_t at = 0; at <= text.size() && !text.empty();) {
        size_t end = std::min(text.find('\0', at), text.size());
        run.words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    run.plan = takePlan(input);
    run.upgrade = input.ConsumeRemainingBytes<uint8_t>();
    return run;
}

std::vector<uint8_t> writeToolRun(const ToolRun& run)
{
    std::string text;
    for (const std::string& word : run.words)
        text.append(word).push_back('\0');
    if (!text.empty())
        text.pop_back();
    InputWriter output;
    output.text(text, RUN_WORDS_TEXT);
    putPlan(output, run.plan);
    return output.finish(run.upgrade);
}

size_t mutateToolInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    Random random(seed);
    if (below(random, BYTE_MUTATIONS) == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    ToolRun run = readToolRun(data, size);
    for (size_t n = 1 + below(random, MOST_MUTATIONS); n > 0; --n)
        pick(random, MUTATIONS)(run, random);
    std::vector<uint8_t> input = writeToolRun(run);
    // Input that reads back as other parts would make every mutation here
    // land somewhere else.
    ToolRun reread = readToolRun(input.data(), input.size());
    if (writeToolRun(reread) != input)
        abort();
    if (input.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::copy(input.begin(), input.end(), data);
    return input.size();
}

}  // namespace fuzz
