// SPDX-License-Identifier: MIT
// One battery monitor step against the simulated gauge and screen. Every
// gauge access pays the 100 ms line settle; a step reads the power status
// and the cell, so it should cost about five accesses while charging and
// nine when it also checks the charge against the capacity.
#include "sim/board.h"
#include "sim/models/fuelgauge.h"
#include "unitctl/battery/batteryicon.h"
#include "util/utilmirel.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void monitorStep(benchmark::State& run, uint32_t powerStatus)
{
    char pattern[] = "/tmp/unitctl-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    sim::Board::use(dir);
    const sim::Board& board = sim::Board::current();
    board.init();
    board.update([&](sim::State& s) {
        s.setHex("mirelio.power_status", powerStatus);
        sim::setGaugeCharge(s, 1500);
    });
    MirelOpenAtomic();
    fbInit();
    batteryMonitorReset();
    board.clearLog();
    for (auto _ : run)
        benchmark::DoNotOptimize(batteryMonitor());
    size_t accesses = 0;
    for (const std::string& line : board.traffic())
        accesses += line.rfind("i2c ", 0) == 0 ? 1 : 0;
    run.counters["gauge_accesses"] =
        benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kAvgIterations);
    if (_g_screen != nullptr) {
        munmap(_g_screen, static_cast<size_t>(_g_size));
        close(_g_fdfb);
        _g_screen = nullptr;
    }
    MirelCloseAtomic();
    std::filesystem::remove_all(dir);
}

void BM_MonitorStepCharging(benchmark::State& run) { monitorStep(run, 0x2); }
void BM_MonitorStepOnBattery(benchmark::State& run) { monitorStep(run, 0x0); }

}  // namespace

BENCHMARK(BM_MonitorStepCharging)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorStepOnBattery)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
