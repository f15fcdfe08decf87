// SPDX-License-Identifier: MIT
// The board's first I2C bus ("/dev/i2c-0") behind its line selector. Combined
// transfers (I2C_RDWR) are decoded from the kernel's records as this build's
// ABI lays them out and logged one line a transfer:
//
//   i2c RDWR 13/0000 w 84 4c 02, 13/0001 r2 e0 26 -> 2
//
// (address/flags, w and the bytes written, or r, the length and the bytes
// read; then the request's result, or -1 and the error). The gauge answers
// only while line 0 alone is selected; otherwise the transfer fails as a
// missing acknowledgement does. `fail.i2c.RDWR` makes the driver refuse
// every transfer.
#pragma once

#include "sim/device.h"

namespace sim {

int openI2c(const Board& board, int flags, std::unique_ptr<Device>& model);

// The selector line whose output alone is high, or -1.
int selectedI2cLine(const State& state);

}  // namespace sim
