// NEON versions of the hot loops, built on aarch64 only, where NEON is part of every processor:
// the table needs no feature check and the build no extra flags. The helpers the NEON files
// share are in neon_helpers.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/pack.h"
#include "pcx/rle.h"
#include "pcx/unpack.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_NEON_KERNELS 1

namespace pcx {
size_t expandCodesNeon(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
size_t encodePlaneNeon(const uint8_t* plane, size_t len, uint8_t* out);

void unpackRgb24Neon(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackMono1Neon(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPacked4Neon(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
void unpackPlanar1x4Neon(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

void packTrueColourNeon(const PackShape& shape, const uint8_t* row, uint8_t* planes);
void packMonochromeNeon(const PackShape& shape, const uint8_t* row, uint8_t* plane);
void packColours16Neon(const PackShape& shape, const uint8_t* row, uint8_t* plane);
}  // namespace pcx
#endif
