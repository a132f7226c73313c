#include "pcx/kernels.h"

#include "pcx/neon.h"
#include "pcx/simd.h"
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

#ifdef QIVPCX_HAVE_NEON_KERNELS
constexpr Kernels kNeon = {.name = "neon",
                           .expandCodes = &expandCodesNeon,
                           .encodePlane = &encodePlaneNeon,
                           .unpackScanline = &unpackScanlineNeon,
                           .packTrueColour = &packTrueColourNeon,
                           .packMonochrome = &packMonochromeNeon,
                           .packColours16 = &packColours16Neon};
#endif

}  // namespace

const Kernels& simpleKernels() { return kSimple; }

size_t usableKernels(const CpuFeatures& cpu, const Kernels** out, size_t capacity) {
    const Kernels* found[3];
    size_t n = 0;
    found[n++] = &kSimple;
#ifdef QIVPCX_HAVE_X86_KERNELS
    if (cpu.sse2) found[n++] = &kSse2;
    if (cpu.ssse3) found[n++] = &kSsse3;
#endif
#ifdef QIVPCX_HAVE_NEON_KERNELS
    if (cpu.neon) found[n++] = &kNeon;
#endif
    (void)cpu;
    size_t stored = n < capacity ? n : capacity;
    for (size_t k = 0; k < stored; k++) out[k] = found[k];
    return stored;
}

const Kernels& chooseKernels(const CpuFeatures& cpu) {
    const Kernels* tables[3];
    size_t n = usableKernels(cpu, tables, 3);
    return *tables[n - 1];
}

}  // namespace pcx
