// SPDX-License-Identifier: MIT
// The battery monitor over anything the board may report: power status
// words, gauge replies, failing or missing devices and any screen geometry.
// The icon must land inside the mapping (which is exactly as large as the
// driver allowed), a step must end in bounded time, and the result must be
// flat or not.
#include "tests/fuzz/support/plan_input.h"
#include "unitctl/batteryicon.h"
#include "util/utilmirel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int STEPS = 4;
// Two full-charge handshakes a step at the most, each bounded.
constexpr uint32_t STEP_BOUND_MS = 5000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzz::begin(fuzz::takePlan(input));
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
