// Helpers shared by the wide vector files (AVX2 and AVX-512): byte masks of 64 lanes, the table
// shuffle that packs the kept lanes of 8, 32-byte loads, stores, compares and table shuffles. Each helper carries the instruction set it needs.
#pragma once

#include "pcx/arch/x86/x86_functions.h"
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pcx {

// A mask of the first n bytes of 64 (n of 64 or more: all).
constexpr uint64_t firstBytes(uint32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// For a two-source byte permute of 64 lanes (AVX-512): lanes 2k and 2k + 1 of half h's result
// take lane 32 h + k of the first source and of the second, so that the two halves together
// interleave the sources' bytes in order.
struct alignas(64) InterleaveHalves {
    uint8_t lanes[2][64];
};
constexpr InterleaveHalves makeInterleaveHalves() {
    InterleaveHalves t{};
    for (uint32_t half = 0; half < 2; half++)
        for (uint32_t k = 0; k < 32; k++) {
            t.lanes[half][2 * k] = static_cast<uint8_t>(32 * half + k);
            t.lanes[half][2 * k + 1] = static_cast<uint8_t>(64 + 32 * half + k);
        }
    return t;
}
inline constexpr InterleaveHalves kInterleaveHalves = makeInterleaveHalves();

// For each 8-bit keep mask, the lanes it keeps moved to the front.
struct alignas(8) PackLanes {
    uint8_t lanes[8];
};
inline constexpr std::array<PackLanes, 256> makePackLanes() {
    std::array<PackLanes, 256> t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; lane++)
            if (m >> lane & 1) t[m].lanes[at++] = static_cast<uint8_t>(lane);
        while (at < 8) t[m].lanes[at++] = 0;
    }
    return t;
}
alignas(64) inline constexpr std::array<PackLanes, 256> kPackLanes = makePackLanes();

QIVPCX_TARGET_AVX2 inline __m128i packShuffle(uint32_t keepLow, uint32_t keepHigh) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackLanes[keepLow].lanes));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackLanes[keepHigh].lanes));
    return _mm_add_epi8(_mm_unpacklo_epi64(low, high), _mm_set_epi64x(0x0808080808080808, 0));
}

// The kept bytes of 16 lanes (keep in bits 0..15), 8 lanes a store; returns the new end.
QIVPCX_TARGET_AVX2 inline uint8_t* storeKept16(uint8_t* out, __m128i v, uint32_t keep) {
    const uint32_t low = keep & 0xFF, high = keep >> 8;
    const __m128i packed = _mm_shuffle_epi8(v, packShuffle(low, high));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    out += __builtin_popcount(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
    return out + __builtin_popcount(high);
}

// Bytes of 0xFF where the 32-bit mask has a bit.
QIVPCX_TARGET_AVX2 inline __m256i maskBytes(uint32_t bits) {
    const __m256i spread = _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0);
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201));
    const __m256i b = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), spread);
    return _mm256_cmpeq_epi8(_mm256_and_si256(b, bit), bit);
}

QIVPCX_TARGET_AVX2 inline uint32_t atLeast(__m256i v, uint8_t least) {
    const __m256i below = _mm256_subs_epu8(_mm256_set1_epi8(static_cast<char>(least)), v);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(below, _mm256_setzero_si256())));
}

QIVPCX_TARGET_AVX2 inline uint32_t equalTo(__m256i v, uint8_t value) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(value)))));
}

QIVPCX_TARGET_AVX2 inline void store32(uint8_t* out, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

QIVPCX_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A byte shuffle within each 16-byte half by a constant table (vec::kShuffleZero yields 0).
QIVPCX_TARGET_AVX2 inline __m256i shuffleWith(__m256i v, const std::array<char, 32>& m) {
    return _mm256_shuffle_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.data())));
}

}  // namespace pcx
#endif
