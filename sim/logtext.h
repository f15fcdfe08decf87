// SPDX-License-Identifier: MIT
// Reading the models' log lines back, for their decoders: "NAME k=v ... ->
// result", words split at white space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

std::vector<std::string> logWords(const std::string& text);

// The number of " NAME=VALUE" in `text`; 0 without one.
uint32_t logField(const std::string& text, const std::string& name);

// Splits a line at its " -> result": `body` is the part before it. A
// refused request ("-> -1 ENXIO") gives "  FAILED ENXIO", else "".
std::string logOutcome(const std::string& text, std::string& body);

}  // namespace sim
