// SPDX-License-Identifier: MIT
// The battery icon on the framebuffer and the periodic battery monitor step.
#pragma once

#include <linux/fb.h>
#include <cstdint>

// Framebuffer, mapped by fbInit for one gadget wait and released by it.
// The board's fixed global names, reserved spelling and all.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern int _g_fdfb;
extern struct fb_var_screeninfo _g_vinfo;
extern uint8_t* _g_screen;  // null while nothing is mapped
extern int _g_size;
// NOLINTEND(bugprone-reserved-identifier)

// Icon bitmap: a header of four 16-bit fields, then rows x bytesPerRow bytes
// of 4-bit pixels (low nibble left).
struct BatIcon {
    uint16_t depth;
    uint16_t width;
    uint16_t rows;
    uint16_t bytesPerRow;
    uint8_t pixels[180];
};

constexpr int BAT_ICON_COUNT = 5;
// Indexed by the number of bars, 0 (empty) to 4.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the board's fixed global name
extern const BatIcon* const _bat_icons_[BAT_ICON_COUNT];

// Largest visible width and height taken from a driver.
constexpr uint32_t FB_MAX_RESOLUTION = 8192;

// The length to map for the screen geometry a driver reported, or 0 when
// that geometry is not to be trusted: a depth other than 1, 2, 4, 8, 16, 24
// or 32 bits, a width or height of 0 or above FB_MAX_RESOLUTION, a row
// longer than the driver's line length, or a screen larger than its memory.
// A line length or memory reported as 0 is not known, and limits nothing:
// the mapping then stands on the geometry alone, and the driver refuses one
// longer than its memory. `refused` (when given) names what was refused.
// Pure, so that it can be fed any geometry.
int fbScreenSize(const fb_var_screeninfo& var, const fb_fix_screeninfo& fixed, const char** refused = nullptr);

// Maps "/dev/fb0"; returns the mapping (also in _g_screen) or null. A
// geometry that fbScreenSize refuses is reported with what was refused.
uint8_t* fbInit();

// Unmaps the screen and closes its device, when fbInit mapped it.
void fbRelease();

// Draws icon `index` (0 to 4); nothing without a framebuffer, for another
// index, or outside the screen.
void drawBatIcon(int index);

// One monitor step: calibration at the end of a charge, the flat-battery
// test and the icon. Returns 1 when the battery is flat (nothing drawn),
// otherwise 0.
int batteryMonitor();

// Forgets what earlier monitor steps saw, as at the start of a run. For
// tests, which run many monitors in one process.
void batteryMonitorReset();
