// NEON versions of the hot loops, built on aarch64 only, where NEON is part of every processor:
// the table needs no feature check and the build no extra flags. Helpers the NEON files share
// live here too. Masks are read from vectors in lane order, which is memory order on the
// little-endian aarch64 Linux targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/pack.h"
#include "pcx/rle.h"
#include "pcx/unpack.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(QIVPCX_PORTABLE_ONLY)
#define QIVPCX_HAVE_NEON_KERNELS 1
#include <arm_neon.h>

#include <bit>

static_assert(std::endian::native == std::endian::little, "lane masks assume little-endian lanes");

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

namespace neon {

// Lane i of a compare result (0 or 0xFF per lane) as bit i: each lane keeps its bit of
// 1, 2, ..., 128, and the bits of each half are summed.
inline uint8x16_t laneBits(uint8x16_t lanes) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    return vandq_u8(lanes, weights);
}

inline uint32_t mask16(uint8x16_t lanes) {
    const uint8x16_t bits = laneBits(lanes);
    return uint32_t{vaddv_u8(vget_low_u8(bits))} | uint32_t{vaddv_u8(vget_high_u8(bits))} << 8;
}

// Bit 16 k + i: lane i of vector k, for 64 lanes in four vectors. Three pairwise additions
// gather each group of eight lanes into one byte.
inline uint64_t mask64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
    const uint8x16_t ab = vpaddq_u8(laneBits(a), laneBits(b));
    const uint8x16_t cd = vpaddq_u8(laneBits(c), laneBits(d));
    const uint8x16_t abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

// 0xFF in the lanes that are 0xC0 or more: those that would be read as counts.
inline uint8x16_t countLanes(uint8x16_t v) { return vcgeq_u8(v, vdupq_n_u8(kRunFlag)); }

inline void copy16(uint8_t* out, const uint8_t* in) { vst1q_u8(out, vld1q_u8(in)); }

}  // namespace neon
}  // namespace pcx
#endif
