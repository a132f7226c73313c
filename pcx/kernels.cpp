#include "pcx/kernels.h"

#include "pcx/arch/arm/neon_functions.h"
#include "pcx/arch/x86/x86_functions.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace pcx {
namespace {

// A table and the processor feature it needs (none for the portable one). Slower tables come
// first: the last one a processor runs is its choice. A new table is one more entry: its
// feature as a bool of CpuFeatures (set by detectCpuFeatures), and every entry of Kernels named,
// its own function or the fallback it shares with a slower table.
struct KernelTable {
    bool CpuFeatures::*needs;
    Kernels kernels;
};

constexpr KernelTable kTables[] = {
    {.needs = nullptr,
     .kernels = {.name = "simple",
                 .expandCodes = &expandCodes,
                 .expandLines = &expandEachLine<&expandCodes>,
                 .encodePlane = &encodePlane,
                 .unpackRgb24 = &unpackRgb24,
                 .unpackRgb24Streaming = &unpackRgb24,
                 .unpackMono1 = &unpackMono1,
                 .unpackPacked4 = &unpackPacked4,
                 .unpackPlanar1x4 = &unpackPlanar1x4,
                 .packTrueColour = &packTrueColour,
                 .packMonochrome = &packMonochrome,
                 .packColours16 = &packColours16}},
#ifdef QIVPCX_HAVE_NEON_KERNELS
    // aarch64 builds hold no x86 table, so NEON's place among them does not matter.
    {.needs = &CpuFeatures::neon,
     .kernels = {.name = "neon",
                 .expandCodes = &expandCodesNeon,
                 .expandLines = &expandEachLine<&expandCodesNeon>,
                 .encodePlane = &encodePlaneNeon,
                 .unpackRgb24 = &unpackRgb24Neon,
                 .unpackRgb24Streaming = &unpackRgb24Neon,
                 .unpackMono1 = &unpackMono1Neon,
                 .unpackPacked4 = &unpackPacked4Neon,
                 .unpackPlanar1x4 = &unpackPlanar1x4Neon,
                 .packTrueColour = &packTrueColourNeon,
                 .packMonochrome = &packMonochromeNeon,
                 .packColours16 = &packColours16Neon}},
#endif
#ifdef QIVPCX_HAVE_X86_KERNELS
    {.needs = &CpuFeatures::sse2,
     .kernels = {.name = "sse2",
                 .expandCodes = &expandCodesSse2,
                 .expandLines = &expandEachLine<&expandCodesSse2>,
                 .encodePlane = &encodePlaneSse2,
                 .unpackRgb24 = &unpackRgb24,          // portable: the interleave needs SSSE3 shuffles
                 .unpackRgb24Streaming = &unpackRgb24,
                 .unpackMono1 = &unpackMono1,          // portable: the spread needs SSSE3 shuffles
                 .unpackPacked4 = &unpackPacked4Sse2,
                 .unpackPlanar1x4 = &unpackPlanar1x4,  // portable: the spread needs SSSE3 shuffles
                 .packTrueColour = &packTrueColour,    // portable: the split needs SSSE3 shuffles
                 .packMonochrome = &packMonochromeSse2,
                 .packColours16 = &packColours16Sse2}},
    {.needs = &CpuFeatures::ssse3,
     .kernels = {.name = "ssse3",
                 .expandCodes = &expandCodesSse2,  // SSE2's: the 16-byte shuffle walk was slower
                 .expandLines = &expandEachLine<&expandCodesSse2>,
                 .encodePlane = &encodePlaneSsse3,
                 .unpackRgb24 = &unpackRgb24Ssse3,
                 .unpackRgb24Streaming = &unpackRgb24Ssse3,
                 .unpackMono1 = &unpackMono1Ssse3,
                 .unpackPacked4 = &unpackPacked4Sse2,  // SSE2's: no faster form
                 .unpackPlanar1x4 = &unpackPlanar1x4Ssse3,
                 .packTrueColour = &packTrueColourSsse3,
                 .packMonochrome = &packMonochromeSsse3,
                 .packColours16 = &packColours16Sse2}},  // SSE2's: no faster form
#endif
#ifdef QIVPCX_HAVE_WIDE_KERNELS
    {.needs = &CpuFeatures::avx2,
     .kernels = {.name = "avx2",
                 .expandCodes = &expandCodesAvx2,
                 .expandLines = &expandEachLine<&expandCodesAvx2>,
                 .encodePlane = &encodePlaneAvx2,
                 .unpackRgb24 = &unpackRgb24Avx2,
                 .unpackRgb24Streaming = &unpackRgb24Avx2,
                 .unpackMono1 = &unpackMono1Avx2,
                 .unpackPacked4 = &unpackPacked4Avx2,
                 .unpackPlanar1x4 = &unpackPlanar1x4Avx2,
                 .packTrueColour = &packTrueColourAvx2,
                 .packMonochrome = &packMonochromeAvx2,
                 .packColours16 = &packColours16Avx2}},
    {.needs = &CpuFeatures::avx512,
     .kernels = {.name = "avx512",
                 .expandCodes = &expandCodesAvx512,
                 .expandLines = &expandLinesAvx512,
                 .encodePlane = &encodePlaneAvx512,
                 .unpackRgb24 = &unpackRgb24Avx512,
                 .unpackRgb24Streaming = &unpackRgb24StreamingAvx512,
                 .unpackMono1 = &unpackMono1Avx512,
                 .unpackPacked4 = &unpackPacked4Avx512,
                 .unpackPlanar1x4 = &unpackPlanar1x4Avx512,
                 .packTrueColour = &packTrueColourAvx512,
                 .packMonochrome = &packMonochromeAvx512,
                 .packColours16 = &packColours16Avx512}},
#endif
};

// A table that leaves an entry out does not build: -Wextra warns of the missing initialiser.
static_assert(kTables[0].needs == nullptr, "the first table is the portable one and runs everywhere");

bool runs(const KernelTable& t, const CpuFeatures& cpu) { return t.needs == nullptr || cpu.*t.needs; }

}  // namespace

void orderStreamingStores() {
#ifdef QIVPCX_HAVE_WIDE_KERNELS
    _mm_sfence();  // only the wide tables have streaming stores
#endif
}

const Kernels& simpleKernels() { return kTables[0].kernels; }

size_t usableKernels(const CpuFeatures& cpu, const Kernels** out, size_t capacity) {
    size_t stored = 0;
    for (const KernelTable& t : kTables)
        if (runs(t, cpu) && stored < capacity) out[stored++] = &t.kernels;
    return stored;
}

const Kernels& chooseKernels(const CpuFeatures& cpu) {
    const Kernels* chosen = &kTables[0].kernels;
    for (const KernelTable& t : kTables)
        if (runs(t, cpu)) chosen = &t.kernels;
    return *chosen;
}

}  // namespace pcx
