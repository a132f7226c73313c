// Helpers shared by the NEON files: lane masks, the lanes that are counts, 16-byte copies. Masks
// are read from vectors in lane order, which is memory order on the little-endian aarch64 Linux
// targets.
#pragma once

#include "pcx/arch/arm/neon_functions.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
#include <arm_neon.h>

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "lane masks assume little-endian lanes");

namespace pcx {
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
