// Plane encoding with SSSE3: sixteen bytes a step, all coded at once with byte shuffles (drawn
// above encodePlaneSsse3). Within 96 bytes of the plane's end the SSE2 encoder takes over, which
// codes any suffix starting at a code the same way as the whole plane would.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>

namespace pcx {
namespace {

using vec::countBytes16;
using vec::equalMask16;
using vec::load16;
using vec::mask16;

constexpr size_t kVector = vec::kBytes;

// Tables for 8 lanes at a time, indexed by a lane mask. pack: the lanes of the mask moved to the
// front of each half of a vector whose low half is 8 bytes and high half their 8 prefixes.
// prefix: the front lanes spread out so that each lane of the mask gets its prefix (lane 8 + t)
// before it. count: the lanes in the mask.
struct alignas(16) Shuffle {
    uint8_t lanes[16];
};
struct LaneTables {
    std::array<Shuffle, 256> pack{};
    std::array<Shuffle, 256> prefix{};
    std::array<uint8_t, 256> count{};
};
constexpr LaneTables makeLaneTables() {
    constexpr uint8_t kZero = 0x80;  // a shuffle index that gives 0
    LaneTables t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned at = 0, spread = 0;
        for (unsigned lane = 0; lane < 8; lane++) {
            if (m >> lane & 1) {
                t.pack[m].lanes[at] = static_cast<uint8_t>(lane);
                t.pack[m].lanes[8 + at] = static_cast<uint8_t>(8 + lane);
                at++;
                t.prefix[m].lanes[spread++] = static_cast<uint8_t>(8 + lane);
            }
            t.prefix[m].lanes[spread++] = static_cast<uint8_t>(lane);
        }
        t.count[m] = static_cast<uint8_t>(at);
        for (unsigned k = at; k < 8; k++) t.pack[m].lanes[k] = t.pack[m].lanes[8 + k] = kZero;
        while (spread < 16) t.prefix[m].lanes[spread++] = kZero;
    }
    return t;
}
alignas(16) constexpr LaneTables kLanes = makeLaneTables();

QIVPCX_TARGET_SSSE3 inline __m128i shuffleOf(const Shuffle& s) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes));
}

// The codes of 8 bytes (low half of `halves`) whose prefixes (high half: 0 for none) are known:
// the lanes of `keep` go out, each after its prefix if it has one. Stores 16 bytes at o and
// returns how many of them are the codes.
QIVPCX_TARGET_SSSE3 inline size_t storeCodes8(uint8_t* o, __m128i halves, uint32_t keep) {
    const __m128i packed = _mm_shuffle_epi8(halves, shuffleOf(kLanes.pack[keep]));
    const uint32_t kept = kLanes.count[keep];
    const uint32_t none = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_setzero_si128()))) >> 8;
    const uint32_t prefixed = ~none & ((1u << kept) - 1);
    vec::store16(o, _mm_shuffle_epi8(packed, shuffleOf(kLanes.prefix[prefixed])));
    return kept + kLanes.count[prefixed];
}

}  // namespace

// Sixteen bytes a step from a code's start, all coded at once:
//
//   plane   j            j+16                                          j+80      j+96
//           |<- step  ->|<------ read only to measure a run that ------>|<- kept ->|
//           |  (coded)  |        reaches past the step's last lane       | (reach)  |
//   out     o: two 16-byte stores of codes (each 8 lanes, their prefixes before them); the
//              codes are what they say they are, the rest of the 32 bytes is overwritten
//
//   1. Per lane: equal to the right neighbour (starts a run, or continues one), equal to the
//      left (belongs to the run before: no code), 0xC0 or more.
//   2. A run's count: the distance to the first lane that differs from its right neighbour
//      (a running minimum over lane indices).
//   3. A prefix per lane: the count with 0xC0 for a run start, 0xC1 for a literal of 0xC0+.
//   4. The kept lanes and their prefixes, packed by table shuffles, 8 lanes at a time.
//   5. A run reaching past lane 15 is measured by the equal neighbours of the 80 bytes from j,
//      cut at 63, and coded on its own; the step then starts after it.
//   6. Within 96 bytes of the plane's end the SSE2 encoder above takes over.
QIVPCX_TARGET_SSSE3 size_t encodePlaneSsse3(const uint8_t* s, size_t len, uint8_t* out) {
    // Reads reach 80 bytes past a step's start.
    constexpr size_t kReach = 96;
    const __m128i flag = _mm_set1_epi8(static_cast<char>(kRunFlag));
    const __m128i escape = _mm_set1_epi8(static_cast<char>(kRunFlag | 1));
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i laneIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    uint8_t* o = out;
    size_t j = 0;
    while (j + kReach <= len) {
        prefetchAhead(s + j);
        const __m128i here = load16(s + j);
        const __m128i equalLanes = _mm_cmpeq_epi8(here, load16(s + j + 1));
        const uint32_t equal = mask16(equalLanes);
        // Lanes before the run that reaches past lane 15 (all 16 when none does).
        const uint32_t unequal = ~equal & 0xFFFF;
        const uint32_t lanes = 31 - static_cast<uint32_t>(__builtin_clz(unequal << 1 | 1));
        const uint32_t keep = ~(equal << 1) & ((1u << lanes) - 1);
        // The first lane at or after each lane that differs from its right neighbour.
        __m128i end = _mm_or_si128(equalLanes, laneIndex);
        end = _mm_min_epu8(end, _mm_alignr_epi8(ones, end, 1));
        end = _mm_min_epu8(end, _mm_alignr_epi8(ones, end, 2));
        end = _mm_min_epu8(end, _mm_alignr_epi8(ones, end, 4));
        end = _mm_min_epu8(end, _mm_alignr_epi8(ones, end, 8));
        const __m128i count = _mm_sub_epi8(end, _mm_sub_epi8(laneIndex, _mm_set1_epi8(1)));
        const __m128i high = countBytes16(here);
        const __m128i prefix = _mm_or_si128(_mm_and_si128(equalLanes, _mm_or_si128(count, flag)),
                                            _mm_andnot_si128(equalLanes, _mm_and_si128(high, escape)));
        o += storeCodes8(o, _mm_unpacklo_epi64(here, prefix), keep & 0xFF);
        o += storeCodes8(o, _mm_unpackhi_epi64(here, prefix), keep >> 8);
        if (lanes == kVector) {
            j += kVector;
            continue;
        }
        // Its length from the equal neighbours of the 80 bytes from j, so that no load waits
        // for where the run starts: bit 0 of `from` is the run's first pair.
        const uint64_t equal64 = equal | uint64_t{equalMask16(s + j + 16)} << 16 |
                                 uint64_t{equalMask16(s + j + 32)} << 32 | uint64_t{equalMask16(s + j + 48)} << 48;
        const uint64_t from = equal64 >> lanes | (uint64_t{equalMask16(s + j + 64)} << 1) << (63 - lanes);
        const size_t p = j + lanes;
        const uint32_t n = 1 + static_cast<uint32_t>(__builtin_ctzll(~from | uint64_t{1} << (kLongestRunWritten - 1)));
        o[0] = static_cast<uint8_t>(kRunFlag | n);
        o[1] = s[p];
        o += 2;
        j = p + n;
    }
    return static_cast<size_t>(o - out) + encodePlaneSse2(s + j, len - j, o);
}

}  // namespace pcx
#endif
