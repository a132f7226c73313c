// Plane encoding with AVX2, a 32-byte window a step, every window starting at a code: the
// AVX-512 encoder's plan with its compress and expand made of shuffles and a running minimum.
//
//   plane:  a  b  b  b  c  Z  d  d      Z a byte of 0xC0 or more
//   start:  1  1  0  0  1  1  1  0      a code starts where a byte differs from the one before
//   end:    1  0  0  1  1  1  0  1      and ends where it differs from the one after
//   next:   0  3  3  3  4  5  7  7      each lane's first end at or after it (a running minimum
//                                       from the right of "lane where an end, else 255")
//   count:  1  3  .  .  1  1  2  .      at each start: next end less itself, plus one
//   out:       a  C3 b     c  C1 Z  C2 d
//
// Each lane's prefix (0xC0 | count) and byte are interleaved into (prefix, byte) pairs, 8 lanes
// to a 16-byte vector, and the needed ones (a prefix for a run or a lone byte of 0xC0 or more,
// the byte of every start) packed by one table shuffle and stored 8 bytes at a time, each store
// overwritten past its bytes by the next. The window's last code is left to the next window
// unless it ends inside this one; a window whose first 31 bytes are all one run is coded by a
// count of its length (up to 63) measured over 64 bytes. Stores reach at most 64 bytes past the
// codes of the window's start, which the worst case (two bytes a byte) leaves room for while 32
// bytes of the plane remain after it. The plane's last bytes go through the 16-byte encoders.
#include "pcx/arch/generic/window_codes.h"
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS

namespace pcx {
namespace {

constexpr size_t kWindow = 32;
constexpr size_t kReach = 2 * kWindow;  // a long run is measured over 64 bytes

// Bit k of the byte moved to bit 2k: the prefix (even) and byte (odd) halves of a pair mask.
constexpr std::array<uint16_t, 256> makeSpreadBits() {
    std::array<uint16_t, 256> t{};
    for (unsigned m = 0; m < 256; m++)
        for (unsigned k = 0; k < 8; k++) t[m] = static_cast<uint16_t>(t[m] | ((m >> k & 1) << (2 * k)));
    return t;
}
constexpr std::array<uint16_t, 256> kSpread = makeSpreadBits();

// The pairs of 8 lanes (prefixes and starts in bits 0..7).
QIVPCX_TARGET_AVX2 inline uint8_t* storePairs8(uint8_t* o, __m128i pairs, uint32_t prefixed, uint32_t starts) {
    return storeKept16(o, pairs, kSpread[prefixed & 0xFF] | static_cast<uint32_t>(kSpread[starts & 0xFF]) << 1);
}

// Lane i takes lane i + k of v, lanes past the end 0xFF (k < 16, or 16).
template <int K>
QIVPCX_TARGET_AVX2 inline __m256i fromRight(__m256i v, __m256i ones) {
    const __m256i upper = _mm256_permute2x128_si256(v, ones, 0x31);  // v's high half, then 0xFF
    if constexpr (K == 16)
        return upper;
    else
        return _mm256_alignr_epi8(upper, v, K);
}

}  // namespace

QIVPCX_TARGET_AVX2 size_t encodePlaneAvx2(const uint8_t* s, size_t len, uint8_t* out) {
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i flagPlusOne = _mm256_set1_epi8(static_cast<char>(kRunFlag | 1));
    constexpr uint32_t kFirst31 = ~0u >> 1;
    uint8_t* o = out;
    size_t j = 0;
    while (j + kReach + 1 <= len) {
        prefetchAhead(s + j);
        const __m256i here = load32(s + j);
        const __m256i next = load32(s + j + 1);
        const __m256i equalLanes = _mm256_cmpeq_epi8(here, next);
        const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(equalLanes));
        const uint32_t ends = ~equal;
        if ((ends & kFirst31) == 0) {
            // 32 equal bytes or more from j: their length up to 63, from the 64 bytes at j.
            const __m256i v = _mm256_set1_epi8(static_cast<char>(s[j]));
            const uint64_t same =
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, v)))} |
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(
                    _mm256_cmpeq_epi8(load32(s + j + 32), v)))}
                    << 32;
            const uint32_t n = static_cast<uint32_t>(__builtin_ctzll(~same | uint64_t{1} << kLongestRunWritten));
            o[0] = static_cast<uint8_t>(kRunFlag | n);
            o[1] = s[j];
            o += 2;
            j += n;
            continue;
        }
        // Codes up to the last that ends in the window.
        const auto [taken, starts, prefixed] = generic::codesEndingIn<uint32_t>(equal, atLeast(here, kRunFlag));
        __m256i nextEnd = _mm256_or_si256(lanes, equalLanes);  // 0xFF where no code ends
        nextEnd = _mm256_min_epu8(nextEnd, fromRight<1>(nextEnd, ones));
        nextEnd = _mm256_min_epu8(nextEnd, fromRight<2>(nextEnd, ones));
        nextEnd = _mm256_min_epu8(nextEnd, fromRight<4>(nextEnd, ones));
        nextEnd = _mm256_min_epu8(nextEnd, fromRight<8>(nextEnd, ones));
        nextEnd = _mm256_min_epu8(nextEnd, fromRight<16>(nextEnd, ones));
        // 0xC0 | count: the end less the lane plus one, with the flag's bits.
        const __m256i prefix = _mm256_add_epi8(_mm256_sub_epi8(nextEnd, lanes), flagPlusOne);
        const __m256i low = _mm256_unpacklo_epi8(prefix, here);   // lanes 0-7 and 16-23
        const __m256i high = _mm256_unpackhi_epi8(prefix, here);  // lanes 8-15 and 24-31
        o = storePairs8(o, _mm256_castsi256_si128(low), prefixed, starts);
        o = storePairs8(o, _mm256_castsi256_si128(high), prefixed >> 8, starts >> 8);
        o = storePairs8(o, _mm256_extracti128_si256(low, 1), prefixed >> 16, starts >> 16);
        o = storePairs8(o, _mm256_extracti128_si256(high, 1), prefixed >> 24, starts >> 24);
        j += taken;
    }
    return static_cast<size_t>(o - out) + encodePlaneSsse3(s + j, len - j, o);
}

}  // namespace pcx
#endif
