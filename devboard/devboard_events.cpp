// SPDX-License-Identifier: MIT
// devboard verbs for live events while a command waits: key codes from the
// power button and uevents from the kernel.
#include "devboard/devboard.h"
#include "sim/models/keyb.h"
#include "sim/models/uevent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace sim {

namespace {

constexpr uint8_t KEY_PRESS = 4;
constexpr uint8_t KEY_RELEASE = 20;

bool send(const Board& board, const std::vector<uint8_t>& codes)
{
    if (sendKeys(board, codes) == 0)
        return true;
    fprintf(stderr, "devboard: key device: %s\n", strerror(errno));
    return false;
}

int hold(const Board& board, const char* seconds)
{
    double length = 2.0;
    if (seconds != nullptr) {
        char* end = nullptr;
        length = strtod(seconds, &end);
        if (end == seconds || *end != '\0' || length < 0 || length > 3600) {
            fprintf(stderr, "devboard: not a time in seconds: %s\n", seconds);
            return 2;
        }
    }
    if (!send(board, {KEY_PRESS}))
        return 1;
    timespec span = {static_cast<time_t>(length),
                     static_cast<long>((length - static_cast<double>(static_cast<time_t>(length))) * 1e9)};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
    return send(board, {KEY_RELEASE}) ? 0 : 1;
}

int key(const Board& board, int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string what = argv[1];
    if (what == "hold" && argc <= 3)
        return hold(board, argc == 3 ? argv[2] : nullptr);
    if (argc != 2)
        return 2;
    if (what == "hangup")
        return send(board, {}) ? 0 : 1;
    uint32_t code = 0;
    if (what == "press")
        code = KEY_PRESS;
    else if (what == "release")
        code = KEY_RELEASE;
    else if (!parseValue(argv[1], code) || code > 0xFF)
        return 2;
    return send(board, {static_cast<uint8_t>(code)}) ? 0 : 1;
}

int uevent(const Board& board, int argc, char** argv)
{
    int first = 1;
    uint32_t portId = 0;
    if (argc > 2 && strcmp(argv[1], "--from") == 0) {
        if (!parseValue(argv[2], portId))
            return 2;
        first = 3;
    }
    if (first >= argc)
        return 2;
    std::vector<std::string> entries(argv + first + 1, argv + argc);
    int reached = broadcastUevent(board, ueventMessage(argv[first], entries), portId);
    if (reached < 0) {
        fprintf(stderr, "devboard: uevent sender: %s\n", strerror(errno));
        return 1;
    }
    printf("uevent to %d listener%s\n", reached, reached == 1 ? "" : "s");
    return 0;
}

constexpr Verb VERBS[] = {
    {"key", "press|release|hold [S]|hangup|CODE",
     "send power-button codes (hold: press, S seconds (2), release; hangup: a writer comes and goes)", key},
    {"uevent", "[--from PORT] HEADER [KEY=VALUE...]",
     "broadcast a uevent as the kernel sends it, or from a process's port id", uevent},
};

}  // namespace

std::span<const Verb> eventVerbs() { return VERBS; }

}  // namespace sim
