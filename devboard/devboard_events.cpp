// SPDX-License-Identifier: MIT
// devboard verbs for live events while a command waits: key codes from the
// power button and uevents from the kernel.
#include "devboard/devboard.h"
#include "sim/models/keyb.h"
#include "sim/models/uevent.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace sim {

namespace {

constexpr uint8_t KEY_PRESS = 4;
constexpr uint8_t KEY_RELEASE = 20;
constexpr double LONGEST_SECONDS = 3600;
constexpr long RETRY_NS = 20000000;

// What an attempt to deliver an event came to.
enum class Delivery { Done, NoListener, Failed };

// Options before a verb's arguments: --wait S (both verbs), --from PORT
// (uevent).
struct EventOptions {
    double wait = 0;  // seconds to wait for a listener
    uint32_t from = 0;
    int next = 1;  // the first argument after them
};

bool parseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = strtod(text, &end);
    if (end != text && *end == '\0' && seconds >= 0 && seconds <= LONGEST_SECONDS)
        return true;
    (void)fprintf(stderr, "devboard: not a time in seconds: %s\n", text);
    return false;
}

void sleepFor(double seconds)
{
    timespec span = {static_cast<time_t>(seconds),
                     static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// False (usage) for an option the verb does not take or a bad value.
bool parseOptions(int argc, char** argv, bool takesFrom, EventOptions& options)
{
    while (options.next + 1 < argc) {
        const char* option = argv[options.next];
        const char* value = argv[options.next + 1];
        if (strcmp(option, "--wait") == 0) {
            if (!parseSeconds(value, options.wait))
                return false;
        } else if (takesFrom && strcmp(option, "--from") == 0) {
            if (!parseValue(value, options.from))
                return false;
        } else {
            break;
        }
        options.next += 2;
    }
    return true;
}

// Delivers an event by `attempt`; while no process listens it tries again
// for up to `wait` seconds, then says so. 0 delivered, else 1.
int deliver(double wait, const char* listener, const std::function<Delivery()>& attempt)
{
    const double end = monotonicSeconds() + wait;
    for (;;) {
        Delivery delivery = attempt();
        if (delivery == Delivery::Done)
            return 0;
        if (delivery == Delivery::Failed)
            return 1;
        if (monotonicSeconds() >= end) {
            (void)fprintf(stderr, "devboard: no process listens %s\n", listener);
            return 1;
        }
        timespec retry = {0, RETRY_NS};
        nanosleep(&retry, nullptr);
    }
}

Delivery sendOnce(const Board& board, const std::vector<uint8_t>& codes)
{
    if (sendKeys(board, codes) == 0)
        return Delivery::Done;
    if (errno == ENXIO)
        return Delivery::NoListener;
    (void)fprintf(stderr, "devboard: key device: %s\n", strerror(errno));
    return Delivery::Failed;
}

int sendCodes(const Board& board, const std::vector<uint8_t>& codes, double wait)
{
    return deliver(wait, "on the key device", [&] { return sendOnce(board, codes); });
}

int hold(const Board& board, const char* seconds, double wait)
{
    double length = 2.0;
    if (seconds != nullptr && !parseSeconds(seconds, length))
        return 2;
    if (sendCodes(board, {KEY_PRESS}, wait) != 0)
        return 1;
    sleepFor(length);
    // The command that took the press may have ended meanwhile, the hold
    // being what ended it: a release that nobody reads then is no failure.
    return sendOnce(board, {KEY_RELEASE}) == Delivery::Failed ? 1 : 0;
}

int key(const Board& board, int argc, char** argv)
{
    EventOptions options;
    if (!parseOptions(argc, argv, false, options) || options.next >= argc)
        return 2;
    std::string what = argv[options.next];
    int left = argc - options.next - 1;  // arguments after the key's name
    if (what == "hold" && left <= 1)
        return hold(board, left == 1 ? argv[argc - 1] : nullptr, options.wait);
    if (left != 0)
        return 2;
    if (what == "hangup")
        return sendCodes(board, {}, options.wait);
    uint32_t code = 0;
    if (what == "press")
        code = KEY_PRESS;
    else if (what == "release")
        code = KEY_RELEASE;
    else if (!parseValue(what.c_str(), code) || code > 0xFF)
        return 2;
    return sendCodes(board, {static_cast<uint8_t>(code)}, options.wait);
}

int uevent(const Board& board, int argc, char** argv)
{
    EventOptions options;
    if (!parseOptions(argc, argv, true, options) || options.next >= argc)
        return 2;
    std::vector<std::string> entries(argv + options.next + 1, argv + argc);
    std::string message = ueventMessage(argv[options.next], entries);
    return deliver(options.wait, "for uevents", [&] {
        int reached = broadcastUevent(board, message, options.from);
        if (reached < 0) {
            (void)fprintf(stderr, "devboard: uevent sender: %s\n", strerror(errno));
            return Delivery::Failed;
        }
        if (reached == 0)
            return Delivery::NoListener;
        printf("uevent to %d listener%s\n", reached, reached == 1 ? "" : "s");
        return Delivery::Done;
    });
}

constexpr const char* WAIT_DETAILS =
    "An event that no process listens for is not sent: the verb says so and fails (status 1).\n"
    "--wait S tries again for up to S seconds, so that a script can send it as soon as the\n"
    "command it starts is listening.";

constexpr Verb VERBS[] = {
    {"key", "[--wait S] press|release|hold [S]|hangup|CODE",
     "send power-button codes (hold: press, S seconds (2), release; hangup: a writer comes and goes)", key,
     WAIT_DETAILS},
    {"uevent", "[--wait S] [--from PORT] HEADER [KEY=VALUE...]",
     "broadcast a uevent as the kernel sends it, or from a process's port id", uevent, WAIT_DETAILS},
};

}  // namespace

std::span<const Verb> eventVerbs() { return VERBS; }

}  // namespace sim
