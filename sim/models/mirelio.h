// SPDX-License-Identifier: MIT
// Board I/O driver model: PIO controllers, USB line, module power and reset,
// charger mask, power status word, LEDs, relay and switch.
#pragma once

#include "sim/device.h"

#include <string>

namespace sim {

// The module number of the USB host port's power switch.
constexpr uint32_t USB_PORT_MODULE = 11;

int openMirelio(const Board& board, int flags, std::unique_ptr<Device>& model);

// State keys of a PIO controller: outputs driven by the SoC, and levels
// driven from outside (a module's pin); a pin reads high if either is.
std::string pioOutKey(uint32_t base);
std::string pioInKey(uint32_t base);

// Level of the pins of a PIO controller, as its PDSR register reads.
uint32_t pioLevels(const State& state, uint32_t base);

}  // namespace sim
