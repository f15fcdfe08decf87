// SPDX-License-Identifier: MIT
// Kernel watchdog model: counts opens, magic-close bytes and keep-alives.
#pragma once

#include "sim/device.h"

namespace sim {

int openWatchdog(const Board& board, int flags, std::unique_ptr<Device>& model);

}  // namespace sim
