// SPDX-License-Identifier: MIT
// Framebuffer model ("/dev/fb0"): the screen information requests and a
// real shared mapping of the file <board>/dev/fb0, sized to the screen.
// State keys: fb.xres, fb.yres, fb.bpp (default 320 x 240 at 4 bits per
// pixel); fail.fb.FSCREENINFO and fail.fb.VSCREENINFO refuse those requests,
// fail.fb.mmap makes the mapping fail. fb.report.xres, .yres, .bpp, .smem_len
// and .line_length make the requests report a value of their own while the
// memory keeps the size of the true geometry: a driver that lies. A mapping
// longer than that memory is refused (EINVAL), as the kernel refuses it.
#pragma once

#include "sim/device.h"

#include <string>
#include <vector>

namespace sim {

struct ScreenGeometry {
    uint32_t xres;
    uint32_t yres;
    uint32_t bpp;
    uint32_t stride() const { return xres * bpp / 8; }
    size_t memoryBytes() const { return size_t{xres} * yres * bpp / 8; }
};

ScreenGeometry screenGeometry(const State& state);
// A new geometry starts with a black screen. False when the state could
// not be written (reported).
bool setScreenGeometry(const Board& board, const ScreenGeometry& geometry);

int openFramebuffer(const Board& board, int flags, std::unique_ptr<Device>& model);

// The screen's content as 8-bit RGB triples, row by row. At 4 bits per pixel
// a pixel is a grey level, the low nibble of a byte the left pixel; 16 bits
// are RGB 5-6-5, 8 bits grey, 32 bits XRGB, all little-endian.
std::vector<uint8_t> screenRgb(const Board& board, const ScreenGeometry& geometry);

}  // namespace sim
