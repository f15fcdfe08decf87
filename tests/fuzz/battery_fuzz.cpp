// SPDX-License-Identifier: MIT
// The battery monitor over anything the board may report: power status
// words, gauge replies, failing or missing devices and any screen geometry.
// The geometry check must size only what the driver has, the icon must land
// inside the mapping (which is exactly as long as the tool asked), a step
// must end in bounded time, and the result must be flat or not.
#include "tests/fuzz/support/plan_input.h"
#include "unitctl/battery/batteryicon.h"
#include "util/utilmirel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int STEPS = 4;
// Two full-charge handshakes a step at the most, each bounded.
constexpr uint32_t STEP_BOUND_MS = 5000;

// The screen size that a geometry may be given, from first principles: a
// framebuffer depth, a bounded resolution, rows within the line length and
// the whole within the driver's memory, where the driver reports them (not
// 0); else 0.
int64_t trustedSize(const fb_var_screeninfo& var, const fb_fix_screeninfo& fixed)
{
    const uint64_t depth = var.bits_per_pixel;
    if (depth == 0 || depth > 32 || (depth & (depth - 1)) != 0) {
        if (depth != 24)
            return 0;
    }
    if (var.xres == 0 || var.yres == 0 || var.xres > FB_MAX_RESOLUTION || var.yres > FB_MAX_RESOLUTION)
        return 0;
    uint64_t size = uint64_t{var.xres} * depth * var.yres / 8;
    if (size == 0 || (fixed.line_length != 0 && uint64_t{var.xres} * depth / 8 > fixed.line_length) ||
        (fixed.smem_len != 0 && size > fixed.smem_len))
        return 0;
    return static_cast<int64_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzz::Plan plan = fuzz::takePlan(input);
    if (fbScreenSize(plan.var, plan.fix) != trustedSize(plan.var, plan.fix))
        abort();
    fuzz::begin(std::move(plan));
    MirelOpenAtomic();
    fbInit();
    for (int step = 0; step < STEPS; ++step) {
        uint32_t before = fuzz::elapsedMs();
        int flat = batteryMonitor();
        if ((flat != 0 && flat != 1) || fuzz::elapsedMs() - before > STEP_BOUND_MS)
            abort();
        for (int icon = -1; icon <= BAT_ICON_COUNT; ++icon)
            drawBatIcon(icon);
    }
    MirelCloseAtomic();
    fuzz::end();
    return 0;
}
