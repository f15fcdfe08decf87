// SPDX-License-Identifier: MIT
// Throughput of the upgrade signature: the CBC-MAC alone over a buffer in
// cache, and the whole file path (reads in chunks plus the MAC) over a file
// in the page cache.
#include "unitctl/signing/rijndael.h"
#include "unitctl/signing/vensaupgrade.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

namespace {

void BM_SignData(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t key[16];
    uint8_t iv[16];
    uint8_t sign[16];
    UpgradeGetKey(iv, key);
    for (auto _ : state) {
        SignData(key, iv, static_cast<unsigned>(data.size()), data.data(), sign);
        benchmark::DoNotOptimize(sign);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SignData)->Arg(512)->Arg(32 << 10)->Arg(1 << 20);

void BM_UpgradeComputeSign(benchmark::State& state)
{
    FILE* file = tmpfile();
    if (file == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 131 + 7);
    for (int64_t mib = 0; mib < state.range(0); ++mib)
        if (fwrite(block.data(), 1, block.size(), file) != block.size()) {
            state.SkipWithError("write failed");
            break;
        }
    uint8_t sign[16];
    for (auto _ : state) {
        rewind(file);
        if (UpgradeComputeSign(file, sign) != UPGRADE_OK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sign);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) << 20);
    (void)fclose(file);
}
BENCHMARK(BM_UpgradeComputeSign)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
