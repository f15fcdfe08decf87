// SPDX-License-Identifier: MIT
// The key driver "/dev/keyb": one byte per key event, read by the tool.
//
// The node is a FIFO at <board>/dev/keyb. The tool's descriptor also holds
// the FIFO's write side, so that, like the real driver, it never reports a
// hang-up and keeps the bytes that devboard writes while the tool runs.
// With keyb.hangup=1 in the state at open time the tool holds the read side
// alone: when the last writer goes away, poll reports a hang-up.
// keyb.schedule adds events at set times (below).
#pragma once

#include "sim/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

int openKeyb(const Board& board, int flags, std::unique_ptr<Device>& model);

// keyb.schedule: key events that the driver reports at set times after the
// tool opened it, on the tool's own clock, so that a test can place a press
// and its release against the tool's own work (and under virtual time)
// without racing it from another process.
struct KeyEvent {
    enum Kind { Code, HangUp };
    uint32_t atMs = 0;
    Kind kind = Code;
    uint8_t code = 0;
    bool endless = false;  // the code is there to read at every look from then on
};
using KeySchedule = std::vector<KeyEvent>;

// Reads "MS:CODE MS:CODE* MS:hangup ..." (times in order; nothing after an
// endless code or a hang-up). False, with `schedule` unspecified, on any
// other text.
bool parseKeySchedule(const std::string& text, KeySchedule& schedule);

// Writes key codes to the driver as the buttons would; no codes: a writer
// that comes and goes. Returns 0, or -1 with errno (ENXIO: no process has
// the device open to read them).
int sendKeys(const Board& board, const std::vector<uint8_t>& codes);

}  // namespace sim
