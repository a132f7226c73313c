// Plane encoding with AVX-512, a 64-byte window a step, every window starting at a code. Two
// compares (the window with itself a byte on, and with 0xC0) give each lane's part:
//
//   plane:  a  b  b  b  c  Z  d  d      Z a byte of 0xC0 or more
//   start:  1  1  0  0  1  1  1  0      a code starts where a byte differs from the one before
//   end:    1  0  0  1  1  1  0  1      and ends where it differs from the one after
//   count:  1  3  .  .  1  1  2  .      at each start: its end (the ends packed, then spread
//                                       over the starts: one compress, one expand) less itself
//   out:       a  C3 b     c  C1 Z  C2 d
//
// Each start's prefix (0xC0 | count) and its byte are interleaved into two 64-byte vectors of
// (prefix, byte) pairs, and one compress a vector keeps the prefixes that are needed (a run,
// or a lone byte of 0xC0 or more) and the bytes of the starts. The window's last code is left
// to the next window unless it ends inside this one; a window whose first 63 bytes are all one
// run is a full count of 63. Stores reach at most 128 bytes past the codes of the window's
// start, which the worst case (two bytes a byte) leaves room for while 64 bytes of the plane
// remain after it. The plane's last bytes go through the 16-byte encoders, which code any suffix
// starting at a code as the whole would.
#include "pcx/arch/generic/window_codes.h"
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>

namespace pcx {
namespace {

constexpr size_t kWindow = 64;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;

QIVPCX_TARGET_AVX512 inline __m512i laneIndex() {
    return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                            0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
}

// The (prefix, byte) pairs of 32 lanes whose bits of `prefixed` and `starts` are set.
QIVPCX_TARGET_AVX512 inline uint8_t* storePairs(uint8_t* o, __m512i pairs, uint32_t prefixed, uint32_t starts) {
    const uint64_t keep = _pdep_u64(prefixed, kEvenBits) | _pdep_u64(starts, kOddBits);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(_cvtu64_mask64(keep), pairs));
    return o + __builtin_popcountll(keep);
}

}  // namespace

QIVPCX_TARGET_AVX512 size_t encodePlaneAvx512(const uint8_t* s, size_t len, uint8_t* out) {
    const __m512i lanes = laneIndex();
    const __m512i lowPairs = _mm512_loadu_si512(kInterleaveHalves.lanes[0]);
    const __m512i highPairs = _mm512_loadu_si512(kInterleaveHalves.lanes[1]);
    const __m512i flag = _mm512_set1_epi8(static_cast<char>(kRunFlag));
    const __m512i one = _mm512_set1_epi8(1);
    constexpr uint64_t kFirst63 = ~uint64_t{0} >> 1;
    uint8_t* o = out;
    size_t j = 0;
    // The window and the byte after it are read.
    while (j + kWindow + 1 <= len) {
        prefetchAhead(s + j);
        const __m512i here = _mm512_loadu_si512(s + j);
        const __m512i next = _mm512_loadu_si512(s + j + 1);
        const uint64_t equal = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(here, next));
        const uint64_t ends = ~equal;
        if ((ends & kFirst63) == 0) {
            o[0] = static_cast<uint8_t>(kRunFlag | kLongestRunWritten);
            o[1] = s[j];
            o += 2;
            j += kLongestRunWritten;
            continue;
        }
        // Codes up to the last that ends in the window.
        const uint64_t high = _cvtmask64_u64(_mm512_cmpge_epu8_mask(here, flag));
        const auto [taken, starts, prefixed] = generic::codesEndingIn<uint64_t>(equal, high);
        const __m512i endAt = _mm512_maskz_expand_epi8(_cvtu64_mask64(starts),
                                                       _mm512_maskz_compress_epi8(_cvtu64_mask64(ends), lanes));
        const __m512i prefix = _mm512_or_si512(_mm512_add_epi8(_mm512_sub_epi8(endAt, lanes), one), flag);
        o = storePairs(o, _mm512_permutex2var_epi8(prefix, lowPairs, here), static_cast<uint32_t>(prefixed),
                       static_cast<uint32_t>(starts));
        o = storePairs(o, _mm512_permutex2var_epi8(prefix, highPairs, here), static_cast<uint32_t>(prefixed >> 32),
                       static_cast<uint32_t>(starts >> 32));
        j += taken;
    }
    return static_cast<size_t>(o - out) + encodePlaneSsse3(s + j, len - j, o);
}

}  // namespace pcx
#endif
