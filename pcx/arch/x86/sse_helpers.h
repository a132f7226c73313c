// Helpers shared by the SSE2 and SSSE3 files (and the wide ones' 16-byte steps): unaligned
// 16-byte loads and stores, the mask of bytes that are counts (0xC0 or more), the mask of bytes
// equal to their neighbour, and byte shuffles by a constant table. x86 only; every helper
// carries the instruction set it needs.
#pragma once

#include "pcx/arch/generic/lane_tables.h"
#include "pcx/arch/x86/x86_functions.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>
#include <cstdint>

namespace pcx::vec {

constexpr uint32_t kBytes = 16;
using generic::kShuffleZero;  // a shuffle index that yields 0

QIVPCX_TARGET_SSE2 inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QIVPCX_TARGET_SSE2 inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
QIVPCX_TARGET_SSE2 inline void copy16(uint8_t* out, const uint8_t* in) { store16(out, load16(in)); }

// One bit per byte, from the top bit of each.
QIVPCX_TARGET_SSE2 inline uint32_t mask16(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

// 0xFF in each byte of 0xC0 or more: exactly then the saturating difference 0xC0 - q is 0.
QIVPCX_TARGET_SSE2 inline __m128i countBytes16(__m128i v) {
    const __m128i below = _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(kRunFlag)), v);
    return _mm_cmpeq_epi8(below, _mm_setzero_si128());
}
// Bit i: p[i] is 0xC0 or more, for 16 bytes at p.
QIVPCX_TARGET_SSE2 inline uint64_t countMask16(const uint8_t* p) { return mask16(countBytes16(load16(p))); }

// Bit i: p[i] equals p[i + 1], for 16 bytes at p.
QIVPCX_TARGET_SSE2 inline uint32_t equalMask16(const uint8_t* p) { return mask16(_mm_cmpeq_epi8(load16(p), load16(p + 1))); }

// Whether each of the 16 bytes of v is 0 or 1 (a monochrome packer's fast step).
QIVPCX_TARGET_SSE2 inline bool allZeroOrOne16(__m128i v) {
    return mask16(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), _mm_setzero_si128())) == 0xFFFF;
}

QIVPCX_TARGET_SSSE3 inline __m128i shuffleWith(__m128i v, const std::array<char, 16>& m) {
    return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

}  // namespace pcx::vec
#endif
