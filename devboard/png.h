// SPDX-License-Identifier: MIT
// Screen shots as PNG: 8-bit RGB, compressed, written by libpng.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Whether this build can write PNG (a cross build may lack libpng).
constexpr bool PNG_SUPPORTED =
#ifdef DEVBOARD_HAVE_PNG
    true;
#else
    false;
#endif

// `rgb` holds width x height RGB triples, row by row. Empty when the
// encoder fails or the build has no PNG support.
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace sim
