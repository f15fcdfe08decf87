// SPDX-License-Identifier: MIT
// devboard verbs for the board as a whole and its board I/O driver.
#include "devboard/devboard.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace sim {

namespace {

constexpr const char* GADGET = "/sys/devices/platform/at91_udc/gadget/connected";

std::string nodePath(const char* name)
{
    std::string path = name;
    return path.front() == '/' ? path : "/dev/" + path;
}

int init(const Board& board, int, char**)
{
    board.init();
    printf("board ready in %s\n", board.dir().c_str());
    return 0;
}

int show(const Board& board, int, char**)
{
    fputs(board.read().serialize().c_str(), stdout);
    std::ifstream gadget(board.path(GADGET));
    std::string connected;
    printf("gadget.connected=%s\n", std::getline(gadget, connected) ? connected.c_str() : "(absent)");
    return 0;
}

int set(const Board& board, int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string key = argv[1];
    std::string value = argv[2];
    board.update([&](State& state) { state.setText(key, value); });
    return 0;
}

int power(const Board& board, int argc, char** argv)
{
    uint32_t word = 0;
    if (argc != 2 || !parseValue(argv[1], word))
        return 2;
    board.update([&](State& state) { state.setHex("power_status", word); });
    return 0;
}

int connected(const Board& board, int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string path = board.path(GADGET);
    if (std::string(argv[1]) == "none") {
        remove(path.c_str());
        return 0;
    }
    std::ofstream(path, std::ios::trunc) << argv[1] << "\n";
    return 0;
}

int presence(const Board& board, int argc, char** argv, bool absent)
{
    if (argc != 2)
        return 2;
    std::string key = "absent." + nodePath(argv[1]);
    board.update([&](State& state) {
        if (absent)
            state.set(key, 1);
        else
            state.erase(key);
    });
    return 0;
}

int absent(const Board& board, int argc, char** argv) { return presence(board, argc, argv, true); }
int present(const Board& board, int argc, char** argv) { return presence(board, argc, argv, false); }

int fail(const Board& board, int argc, char** argv)
{
    uint32_t on = 1;
    if ((argc != 2 && argc != 3) || (argc == 3 && !parseValue(argv[2], on)))
        return 2;
    std::string key = std::string("fail.") + argv[1];
    board.update([&](State& state) {
        if (on != 0)
            state.set(key, 1);
        else
            state.erase(key);
    });
    return 0;
}

int log(const Board& board, int argc, char** argv)
{
    bool clear = argc == 2 && std::string(argv[1]) == "--clear";
    if (argc > 2 || (argc == 2 && !clear))
        return 2;
    if (clear) {
        board.clearLog();
        return 0;
    }
    for (const std::string& line : board.traffic())
        puts(line.c_str());
    return 0;
}

constexpr Verb VERBS[] = {
    {"init", "", "create the board directory in its power-on state", init},
    {"show", "", "print the board state", show},
    {"set", "KEY VALUE", "set any state key", set},
    {"power", "WORD", "set the power status word", power},
    {"connected", "0|1|none", "set the USB gadget's connected attribute, or remove it", connected},
    {"absent", "NODE", "make a device node absent (mirelio, watchdog, ...)", absent},
    {"present", "NODE", "bring an absent device node back", present},
    {"fail", "DEVICE.REQUEST [0|1]", "make a request fail (e.g. mirelio.DIRECTWRITE)", fail},
    {"log", "[--clear]", "print (or clear) the recorded traffic", log},
};

}  // namespace

std::span<const Verb> boardVerbs() { return VERBS; }

bool parseValue(const char* text, uint32_t& value)
{
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 0);
    if (end == text || *end != '\0' || parsed < INT32_MIN || parsed > UINT32_MAX) {
        fprintf(stderr, "devboard: not a number: %s\n", text);
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace sim
