// qivPcxBench: Google Benchmark's own flags, plus --sides=A,B,... for the square image sides
// (default 64,1024,4096). Records the compiler and the commit beside the figures.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/registry.h"
#include "pcx/kernels.h"

#ifndef QIVPCX_COMMIT
// Used when the build does not define the commit, so the report has the entry either way.
#define QIVPCX_COMMIT "unknown"
#endif

namespace {

// An array rather than a pointer, so that sizeof minus one gives the prefix length, 8.
constexpr const char kSidesFlag[] = "--sides=";

// Reads comma-separated numbers and stops at the first place where none can be read: "64,,128"
// gives just 64.
std::vector<uint32_t> parseSides(const char* list) {
    std::vector<uint32_t> sides;
    for (const char* p = list; *p;) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) break;
        // Values outside 2 to 16384 are dropped, and odd ones are rounded down to even: 65 becomes
        // 64, 1 disappears.
        if (v >= 2 && v <= 16384) sides.push_back(static_cast<uint32_t>(v & ~1ul));
        p = *end == ',' ? end + 1 : end;
    }
    return sides;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sides = {64, 1024, 4096};
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        // The flag is taken out of the arguments, since ReportUnrecognizedArguments would
        // otherwise reject it. argv[0] stays in front, where Initialize expects the program name.
        // If the flag is repeated, the last list wins.
        if (i > 0 && std::strncmp(argv[i], kSidesFlag, sizeof kSidesFlag - 1) == 0)
            sides = parseSides(argv[i] + sizeof kSidesFlag - 1);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    bench::registerBandwidthBenchmarks(sides);
    bench::registerCodecBenchmarks(sides);
    bench::registerKernelBenchmarks(sides);
    bench::registerColourCountBenchmarks(sides);
    // Removes the flags the library knows and lowers restCount, so what is left beyond the program
    // name is an error.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ as well.
    benchmark::AddCustomContext("compiler", "clang " __clang_version__);
#elif defined(__GNUC__)
    benchmark::AddCustomContext("compiler", "gcc " __VERSION__);
#endif
    benchmark::AddCustomContext("commit", QIVPCX_COMMIT);
    // The table of hot loops every instance on this processor takes.
    benchmark::AddCustomContext("kernels", pcx::chooseKernels(pcx::detectCpuFeatures()).name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
