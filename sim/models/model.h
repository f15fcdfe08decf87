// SPDX-License-Identifier: MIT
// A device model as the rest of the simulator sees it: the nodes it serves,
// its fault switches and state keys with their meaning, and how its lines of
// the traffic log read for a person. Each model file ends with its
// descriptor, and models.cpp lists them; the node table, devboard's fault,
// node and key help, its log decoding and the fuzz board's devices are all
// built from that list. sim/models/README.md shows how to add one.
#pragma once

#include "sim/device.h"

#include <span>
#include <string>

namespace sim {

// A fault switch: "fail.<model>.<name>" in the board state, or
// "fail.<model>" for the empty name. When `matches` is set, `name` is a
// placeholder for every name it accepts (a register number, say).
struct Fault {
    const char* name;
    const char* help;
    bool (*matches)(const std::string& name) = nullptr;
};

// A state key "<model>.<name>", lower case, words joined by "_"; upper-case
// parts of `name` are placeholders (a register number, say).
struct StateKey {
    const char* name;
    const char* help;
};

using OpenNode = int (*)(const Board& board, int flags, std::unique_ptr<Device>& model);

struct Model {
    // Its lines in the log, the prefix of its state keys and faults.
    const char* name;
    const char* help;
    // Absolute paths of its device nodes, each served by `open`; none for a
    // socket family or a chip behind a bus.
    std::span<const char* const> nodes = {};
    OpenNode open = nullptr;
    std::span<const Fault> faults = {};
    std::span<const StateKey> keys = {};
    // The text of one of its log lines for a person; none: as recorded.
    std::string (*decode)(const std::string& text) = nullptr;
};

// Every model of the board, in the order devboard lists them.
std::span<const Model* const> models();

const Model* findModel(const std::string& name);

// The model that serves a device node, or none: other paths below /dev,
// /sys and /proc are plain objects below the board directory.
const Model* modelAt(const char* path);

// Whether "fail.<name>" is a fault switch that some model looks at.
bool knownFault(const std::string& name);

}  // namespace sim
