#include "pcx/kernels.h"

#include "pcx/simd.h"
#include "pcx/vector_avx.h"
#include "writer/pack.h"

namespace pcx {
namespace {

constexpr Kernels kSimple = {"simple",       &expandCodes,    &encodePlane,   &unpackScanline,
                             &packTrueColour, &packMonochrome, &packColours16};

#ifdef QIVPCX_HAVE_X86_KERNELS
constexpr Kernels kSse2 = {"sse2",          &expandCodesSse2,    &encodePlaneSse2,  &unpackScanlineSse2,
                           &packTrueColour, &packMonochromeSse2, &packColours16Sse2};
constexpr Kernels kSsse3 = {"ssse3",              &expandCodesSsse3,    &encodePlaneSsse3, &unpackScanlineSsse3,
                            &packTrueColourSsse3, &packMonochromeSsse3, &packColours16Sse2};
#endif
#ifdef QIVPCX_HAVE_WIDE_KERNELS
constexpr Kernels kAvx2 = {.name = "avx2",
                           .expandCodes = &expandCodesAvx2,
                           .encodePlane = &encodePlaneAvx2,
                           .unpackScanline = &unpackScanlineSsse3,
                           .packTrueColour = &packTrueColourSsse3,
                           .packMonochrome = &packMonochromeSsse3,
                           .packColours16 = &packColours16Sse2};
constexpr Kernels kAvx512 = {.name = "avx512",
                             .expandCodes = &expandCodesAvx512,
                             .encodePlane = &encodePlaneAvx512,
                             .unpackScanline = &unpackScanlineAvx512,
                             .packTrueColour = &packTrueColourAvx512,
                             .packMonochrome = &packMonochromeSsse3,
                             .packColours16 = &packColours16Sse2};
#endif

constexpr size_t kMostTables = 5;

}  // namespace

const Kernels& simpleKernels() { return kSimple; }

size_t usableKernels(const CpuFeatures& cpu, const Kernels** out, size_t capacity) {
    const Kernels* found[kMostTables];
    size_t n = 0;
    found[n++] = &kSimple;
#ifdef QIVPCX_HAVE_X86_KERNELS
    if (cpu.sse2) found[n++] = &kSse2;
    if (cpu.ssse3) found[n++] = &kSsse3;
#endif
#ifdef QIVPCX_HAVE_WIDE_KERNELS
    if (cpu.avx2) found[n++] = &kAvx2;
    if (cpu.avx512) found[n++] = &kAvx512;
#else
    (void)cpu;
#endif
    size_t stored = n < capacity ? n : capacity;
    for (size_t k = 0; k < stored; k++) out[k] = found[k];
    return stored;
}

const Kernels& chooseKernels(const CpuFeatures& cpu) {
    const Kernels* tables[kMostTables];
    size_t n = usableKernels(cpu, tables, kMostTables);
    return *tables[n - 1];
}

}  // namespace pcx
