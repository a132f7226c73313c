// The wide vector tables (AVX2 and AVX-512), built for x86-64 only (and not at all with
// QIVPCX_PORTABLE_KERNELS). As with the 16-byte tables,
// each function carries its instruction set as a target attribute, so the build needs no extra
// flags and a processor runs a function only after cpuid and xgetbv have said it can (see
// cpu_features.cpp and kernels.cpp). Helpers shared by the wide files live here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/rle.h"
#include "reader/unpack.h"

#if defined(__x86_64__) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_WIDE_KERNELS 1
#define QIVPCX_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#define QIVPCX_TARGET_AVX512 \
    __attribute__((target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

namespace pcx {

size_t expandCodesAvx2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t expandCodesAvx512(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t encodePlaneAvx512(const uint8_t* plane, size_t len, uint8_t* out);

// A mask of the first n bytes of 64 (n of 64 or more: all).
constexpr uint64_t firstBytes(uint32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The count bytes among a window's bytes of 0xC0 or more (`high`), for a window that starts at
// a code: in each stretch of such bytes the first, third, ... are counts and the others their
// values. Adding a stretch's lowest bit carries through the whole stretch, which marks the
// stretches that start at an even position.
inline uint64_t countBytesOf(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = high & ~(high << 1);
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    return (evenStretches & kEven) | (high & ~evenStretches & ~kEven);
}

}  // namespace pcx

void unpackScanlineAvx512(UnpackKind kind, const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void packTrueColourAvx512(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* planes);
#endif
