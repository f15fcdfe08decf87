// SPDX-License-Identifier: MIT
// One run of the whole tool as the dispatcher target takes it: the words
// after the tool's name, the board's plan and the upgrade file. Read as the
// target reads it, written back, and changed part by part, so that a
// mutation lands on a command word, a device's answer or a fault instead of
// on bytes whose meaning shifts with every length before them.
#pragma once

#include "tests/fuzz/support/scripted_board.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The longest text of the words together, NUL between them.
constexpr size_t RUN_WORDS_TEXT = 200;

struct ToolRun {
    std::vector<std::string> words;
    Plan plan;
    std::vector<uint8_t> upgrade;  // the content of the upgrade commands' input file
};

// The input: the words, NUL-separated, as a string that FuzzedDataProvider
// reads; then the plan (takePlan); then the upgrade file, to the end.
ToolRun readToolRun(const uint8_t* data, size_t size);
std::vector<uint8_t> writeToolRun(const ToolRun& run);

// The custom mutator: mostly changes one to three parts of the run in
// `data` (a command word or an argument, a node taken away or failing or a
// fault of the uevent listener, power words, register levels, the screen,
// the gauge, the gadget attribute, module replies, a key, a uevent, the
// upgrade file, or the bytes of one of them),
// else the bytes as they are, as libFuzzer would. Returns the new size.
size_t mutateToolInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

}  // namespace fuzz
