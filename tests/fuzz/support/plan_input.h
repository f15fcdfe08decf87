// SPDX-License-Identifier: MIT
// Reading a scripted board's plan out of a fuzzer's input.
#pragma once

#include "tests/fuzz/support/scripted_board.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <deque>

namespace fuzz {

// Events as the input gives them: a count, then for each a delay after the
// one before (in 10 ms steps) and its bytes.
std::deque<Event> takeEvents(FuzzedDataProvider& input, size_t maxEvents, size_t maxBytes);

// A whole board: which nodes are absent or failing, power words, register
// levels, gauge replies, screen geometry, the gadget attribute, and the
// serial line, key and uevent streams. An input that runs out leaves every
// node present and working, and every stream quiet.
Plan takePlan(FuzzedDataProvider& input);

}  // namespace fuzz
