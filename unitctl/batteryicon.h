// SPDX-License-Identifier: MIT
// The battery icon on the framebuffer and the periodic battery monitor step.
#pragma once

#include <linux/fb.h>
#include <cstdint>

// Framebuffer, mapped by fbInit for one gadget wait and released by it.
extern int _g_fdfb;
extern struct fb_var_screeninfo _g_vinfo;
extern uint8_t* _g_screen;  // null while nothing is mapped
extern int _g_size;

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
extern const BatIcon* const _bat_icons_[BAT_ICON_COUNT];

// Maps "/dev/fb0"; returns the mapping (also in _g_screen) or null.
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
