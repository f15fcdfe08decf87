// SPDX-License-Identifier: MIT
// Verbs of the devboard command, one group per device area.
#pragma once

#include "devboard/summary.h"
#include "sim/board.h"

#include <span>

namespace sim {

// A verb's status: 0 done, 1 failed (message on standard error), 2 bad
// usage (the verb's usage line follows).
struct Verb {
    const char* name;
    const char* args;
    const char* help;
    int (*run)(const Board& board, int argc, char** argv);  // argv[0] is the verb
    const char* details = nullptr;                          // more for --help, or none
    bool makesBoard = false;                                // runs without a board
    bool scriptStatus = false;                              // its status is a script's, 2 included
    std::string (*listing)() = nullptr;                     // a list for --help, built when asked
};

struct VerbGroup {
    const char* title;
    std::span<const Verb> verbs;
};

// Base verbs: board creation, state, faults, traffic.
std::span<const Verb> boardVerbs();
// The battery: fuel gauge, power status, screen.
std::span<const Verb> batteryVerbs();

// Live events: key codes and uevents.
std::span<const Verb> eventVerbs();

// The BT2 Bluetooth module: settings, frames, faults.
std::span<const Verb> bt2Verbs();

// Sections of `devboard show`, each about one device model and built beside
// that model's verbs. All take the board beside its state, for what the
// state does not hold (the gadget's attribute), so that the table of
// devboard_show.cpp lists them alike.

// The fuel gauge's charge and cell voltage, the power status word.
Section batterySection(const Board& board, const State& state);

// The board I/O driver's USB line: its mode, the port power, the gadget's
// attribute, the charger.
Section usbSection(const Board& board, const State& state);

// The board I/O driver's PIO input levels.
Section pinSection(const Board& board, const State& state);

// The BT2 module's settings, mode, pins and faults.
Section bt2Section(const Board& board, const State& state);

// Board scripts run against the board.
std::span<const Verb> scriptVerbs();

// Verbs of the board group that live in files of their own.
int showVerb(const Board& board, int argc, char** argv);
int logVerb(const Board& board, int argc, char** argv);

// 0 when a state change went through, else 1 (the board said why).
inline int changed(bool done) { return done ? 0 : 1; }

// Parses a number the way the board state stores it (decimal, or hex after
// 0x; never octal); prints a message and returns false on anything else.
bool parseValue(const char* text, uint32_t& value);

}  // namespace sim
