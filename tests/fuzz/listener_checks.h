// SPDX-License-Identifier: MIT
// What the dispatcher target asserts about the waits on the uevent
// listener: the statuses and texts that the gadget wait and the drive
// check may give with each of the listener's faults on the board.
#pragma once

#include "tests/fuzz/support/scripted_board.h"

#include <set>
#include <string>

namespace fuzz {

// One run of the tool as the target saw it.
struct RunOutcome {
    int status = 0;
    std::string out;               // standard output
    std::string err;               // standard error through stdio (die writes past it)
    std::set<std::string> struck;  // the listener's faults that happened
    Plan board;                    // the board as the run left it
};

// What is wrong with the outcome of `command` (the tool's first word) on a
// board with `failing` nodes and faults, or nullptr when nothing is.
const char* listenerViolation(const std::string& command, const std::set<std::string>& failing,
                              const RunOutcome& outcome);

}  // namespace fuzz
