// Vector versions of the hot loops, built on x86 only. Each function carries its instruction set
// as a target attribute, so the build needs no extra flags (32-bit builds included) and a
// processor runs a function only after cpuid has said it can (see kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/rle.h"
#include "reader/unpack.h"

#if (defined(__i386__) || defined(__x86_64__)) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_X86_KERNELS 1
#define QIVPCX_TARGET_SSE2 __attribute__((target("sse2")))
#define QIVPCX_TARGET_SSSE3 __attribute__((target("ssse3")))

namespace pcx {
size_t expandCodesSse2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t expandCodesSsse3(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t encodePlaneSse2(const uint8_t* plane, size_t len, uint8_t* out);
size_t encodePlaneSsse3(const uint8_t* plane, size_t len, uint8_t* out);
}  // namespace pcx

void unpackScanlineSse2(UnpackKind kind, const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackScanlineSsse3(UnpackKind kind, const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void packMonochromeSse2(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert, uint8_t* plane);
void packColours16Sse2(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* plane);
void packMonochromeSsse3(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert, uint8_t* plane);
void packTrueColourSsse3(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* planes);
#endif
