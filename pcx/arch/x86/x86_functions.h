// Vector versions of the hot loops, built on x86 only (the wide ones, AVX2 and AVX-512, on x86-64
// only; none at all with QIVPCX_PORTABLE_KERNELS). Each function carries its instruction set as a
// target attribute, so the build needs no extra flags (32-bit builds included) and a processor
// runs a function only after cpuid (and, for the wide registers, xgetbv) has said it can (see
// pcx/cpu_features.cpp and pcx/kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/pack.h"
#include "pcx/rle.h"
#include "pcx/unpack.h"

#if (defined(__i386__) || defined(__x86_64__)) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_X86_KERNELS 1
#define QIVPCX_TARGET_SSE2 __attribute__((target("sse2")))
#define QIVPCX_TARGET_SSSE3 __attribute__((target("ssse3")))

namespace pcx {

// How far ahead of its reads an encoder's loop over a host row asks for that row's bytes. The
// processor's own prefetcher does not follow a stream into the next 4 KB page, and a row of 1366
// true-colour pixels or 4096 bytes spans a page or more: without this each page's first reads
// wait for memory. An address past the row's end is only a hint, never read.
constexpr uintptr_t kRowPrefetchAhead = 2048;

inline void prefetchAhead(const uint8_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + kRowPrefetchAhead));
}

size_t expandCodesSse2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t encodePlaneSse2(const uint8_t* plane, size_t len, uint8_t* out);
size_t encodePlaneSsse3(const uint8_t* plane, size_t len, uint8_t* out);

void unpackPacked4Sse2(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackRgb24Ssse3(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackMono1Ssse3(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPlanar1x4Ssse3(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

void packMonochromeSse2(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packColours16Sse2(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packMonochromeSsse3(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packTrueColourSsse3(const PackShape& shape, const uint8_t* row, uint8_t* planes);
}  // namespace pcx
#endif

#if defined(__x86_64__) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_WIDE_KERNELS 1
#define QIVPCX_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#define QIVPCX_TARGET_AVX512 \
    __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni")))

namespace pcx {
size_t expandCodesAvx2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t expandCodesAvx512(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t expandLinesAvx512(uint8_t* dst, uint32_t lineLen, uint32_t lines, LinesState& state, const uint8_t* src,
                         size_t srcLen);
size_t encodePlaneAvx2(const uint8_t* plane, size_t len, uint8_t* out);
size_t encodePlaneAvx512(const uint8_t* plane, size_t len, uint8_t* out);

void unpackRgb24Avx2(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackMono1Avx2(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPacked4Avx2(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPlanar1x4Avx2(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void packTrueColourAvx2(const PackShape& shape, const uint8_t* row, uint8_t* planes);
void packMonochromeAvx2(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packColours16Avx2(const PackShape& shape, const uint8_t* row, uint8_t* plane);

void unpackRgb24Avx512(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackRgb24StreamingAvx512(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackMono1Avx512(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPacked4Avx512(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPlanar1x4Avx512(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void packTrueColourAvx512(const PackShape& shape, const uint8_t* row, uint8_t* planes);
void packMonochromeAvx512(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packColours16Avx512(const PackShape& shape, const uint8_t* row, uint8_t* plane);
}  // namespace pcx
#endif
