// SPDX-License-Identifier: MIT
// A small PNG writer for screen shots: 8-bit RGB, no filtering, the image
// data in stored (uncompressed) deflate blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t adler32(const uint8_t* data, size_t size);

// `rgb` holds width x height RGB triples, row by row.
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace sim
