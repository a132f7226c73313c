// The machine's limits in the same run: memset and memcpy over as many bytes as an 8-bit image
// of the same side decodes to.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/registry.h"

namespace bench {
namespace {

void setBench(benchmark::State& state, size_t bytes) {
    // The buffer is filled before the loop starts, so the page faults of its first touch are not
    // timed.
    std::vector<uint8_t> dst(bytes, 1);
    uint8_t value = 0;
    for (auto _ : state) {
        std::memset(dst.data(), value++, bytes);
        // Handing out the pointer and clobbering memory make the stores count as observed, so the
        // compiler cannot drop them.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // The library multiplies this per-pass figure by the iterations and divides by the time: 1024
    // x 1024 bytes count as 1.048576 MB a pass.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void copyBench(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> src(bytes, 2), dst(bytes, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void registerBandwidthBenchmarks(const std::vector<uint32_t>& sides) {
    for (uint32_t side : sides) {
        // Widened before the multiplication: a side of 65536 gives 4294967296 bytes, which would
        // wrap to 0 in 32 bits.
        size_t bytes = size_t{side} * side;
        benchmark::RegisterBenchmark(("memset/" + std::to_string(side)).c_str(), setBench, bytes)->UseRealTime();
        benchmark::RegisterBenchmark(("memcpy/" + std::to_string(side)).c_str(), copyBench, bytes)->UseRealTime();
    }
}

}  // namespace bench
