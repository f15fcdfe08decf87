// SPDX-License-Identifier: MIT
// Verbs of the devboard command, one group per device area.
#pragma once

#include "sim/board.h"

#include <span>

namespace sim {

struct Verb {
    const char* name;
    const char* args;
    const char* help;
    int (*run)(const Board& board, int argc, char** argv);  // argv[0] is the verb
};

// Base verbs: board creation, state, faults, traffic.
std::span<const Verb> boardVerbs();
// The battery: fuel gauge, power status, screen.
std::span<const Verb> batteryVerbs();

// Live events: key codes and uevents.
std::span<const Verb> eventVerbs();

// The BT2 Bluetooth module: settings, frames, faults.
std::span<const Verb> bt2Verbs();

// Parses a number the way the board state stores it (decimal or 0x hex);
// prints a message and returns false on anything else.
bool parseValue(const char* text, uint32_t& value);

}  // namespace sim
