// SPDX-License-Identifier: MIT
// The fault switches of the device models: "fail.NAME" in the board state
// makes a device refuse that request or misbehave that way.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The names NAME of the switches, "gauge.RRRR" standing for any register.
std::vector<std::string> faultNames();

bool knownFault(const std::string& name);

}  // namespace sim
