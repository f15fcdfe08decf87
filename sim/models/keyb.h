// SPDX-License-Identifier: MIT
// The key driver "/dev/keyb": one byte per key event, read by the tool.
//
// The node is a FIFO at <board>/dev/keyb. The tool's descriptor also holds
// the FIFO's write side, so that, like the real driver, it never reports a
// hang-up and keeps the bytes that devboard writes while the tool runs.
// With keyb.hangup=1 in the state at open time the tool holds the read side
// alone: when the last writer goes away, poll reports a hang-up.
#pragma once

#include "sim/device.h"

#include <cstdint>
#include <vector>

namespace sim {

int openKeyb(const Board& board, int flags, std::unique_ptr<Device>& model);

// Writes key codes to the driver as the buttons would; no codes: a writer
// that comes and goes. Returns 0, or -1 with errno (ENXIO: no process has
// the device open to read them).
int sendKeys(const Board& board, const std::vector<uint8_t>& codes);

}  // namespace sim
