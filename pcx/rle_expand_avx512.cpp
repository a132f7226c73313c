// Run-length expansion with AVX-512, a 64-byte window a step. One compare gives the bytes of
// 0xC0 or more, and from them the count bytes (every window starts at a code; a count in the
// window's last byte waits for the next window, whose first byte it becomes):
//
//   in:    L  L  C2 v  L  C1 v  C0 v  L  C9 v  L  ...      L literal, Cn count n, v its value
//   keep:  1  1  1  1  1  0  1  0  0  1  0  1  1           a count of 2 keeps its byte, made v
//   C:     L  L  v  v  L  v  L  v  L  ...                  the kept bytes, by one byte compress
//
// Counts of 0, 1 and 2 are then the whole output: C is stored with one 64-byte store. A count of
// 3 or more (here C9) keeps its value once in C; the walk over such counts stores the part of C
// before the run's value (C moved down by one permute), then 64 bytes of the value, and moves on
// by the count, so each store overwrites the surplus of the one before. Every store lies inside
// the line: a window is taken while 64 bytes remain, each long run while 128 remain. The line's
// last bytes and a block's last 63 go through the SSE2 expansion, which stores exactly there.
#include "pcx/simd.h"
#include "pcx/vector_avx.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>

namespace pcx {
namespace {

constexpr uint32_t kWindow = 64;
// A long run's room: the part of C before it (at most 64 bytes) and its 64-byte fill; a
// window's: the run carried from the window before, then C.
constexpr size_t kRunRoom = 2 * kWindow;
constexpr size_t kWindowRoom = 2 * kWindow;

QIVPCX_TARGET_AVX512 inline __m512i movedDown(__m512i v, uint32_t by) {
    const __m512i lanes = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                           0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                           0x0F0E0D0C0B0A0908, 0x0706050403020100);
    // The masked form, as GCC 12's plain one reads an undefined vector (a false warning).
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_add_epi8(lanes, _mm512_set1_epi8(static_cast<char>(by))), v);
}

// The first n bytes of v at out (n <= 64): near the line's end exactly, elsewhere all 64 (the
// caller leaves room, and the next store overwrites the surplus).
template <bool kExact>
QIVPCX_TARGET_AVX512 inline void storeBytes(uint8_t* out, __m512i v, uint32_t n) {
    if constexpr (kExact) {
        const uint64_t mask = n == 0 ? 0 : ~uint64_t{0} >> ((kWindow - n) & (kWindow - 1));
        _mm512_mask_storeu_epi8(out, _cvtu64_mask64(mask), v);
    } else {
        (void)n;
        _mm512_storeu_si512(out, v);
    }
}

// One window, read: its kept bytes C (`keep` says which), its counts of 3 or more, and the run
// carried from the window before (`first` is 1 when byte 0 is that run's value).
struct Window {
    __m512i kept;
    uint64_t keep;
    uint64_t longs;
    uint32_t first;
    uint32_t lead;
};

// The window's codes: the carried run, then C, with each long run stored after the part of C
// before its value. False where the line's room ends first; `in` then points at the first code
// not stored (the carried count when nothing was).
template <bool kExact>
QIVPCX_TARGET_AVX512 inline bool storeWindow(uint8_t*& out, const uint8_t* outEnd, const uint8_t*& in, const Window& w) {
    if (kExact && w.lead > static_cast<size_t>(outEnd - out)) {
        in -= w.first;
        return false;
    }
    storeBytes<kExact>(out, _mm512_set1_epi8(static_cast<char>(in[0])), w.lead);
    out += w.lead;
    if (w.longs == 0) {
        const uint32_t n = static_cast<uint32_t>(__builtin_popcountll(w.keep));
        if (kExact && n > static_cast<size_t>(outEnd - out)) {
            in += w.first;
            return false;
        }
        storeBytes<kExact>(out, w.kept, n);
        out += n;
        return true;
    }
    uint32_t from = 0;             // the first byte of C not yet stored
    uint32_t inputDone = w.first;  // the window's bytes whose codes are stored
    for (uint64_t rest = w.longs; rest != 0; rest &= rest - 1) {
        const uint32_t p = static_cast<uint32_t>(__builtin_ctzll(rest));
        const uint32_t valueAt = static_cast<uint32_t>(__builtin_popcountll(w.keep & ((uint64_t{1} << p) - 1)));
        const uint32_t count = in[p] & kRunCountMask;
        const size_t room = static_cast<size_t>(outEnd - out);
        if (kExact ? valueAt - from + count > room : room < kRunRoom) {
            in += inputDone;
            return false;
        }
        storeBytes<kExact>(out, movedDown(w.kept, from), valueAt - from);
        out += valueAt - from;
        storeBytes<kExact>(out, _mm512_set1_epi8(static_cast<char>(in[p + 1])), count);
        out += count;
        from = valueAt + 1;
        inputDone = p + 2;
    }
    const uint32_t n = static_cast<uint32_t>(__builtin_popcountll(w.keep)) - from;
    const size_t room = static_cast<size_t>(outEnd - out);
    if (kExact ? n > room : room < kWindow) {
        in += inputDone;
        return false;
    }
    storeBytes<kExact>(out, movedDown(w.kept, from), n);
    out += n;
    return true;
}

}  // namespace

QIVPCX_TARGET_AVX512 size_t expandCodesAvx512(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                              size_t srcLen) {
    size_t taken = 0;
    if (state.countPending) {
        taken = expandCodes(dst, lineLen, state, src, srcLen < 1 ? srcLen : 1);
        if (state.countPending) return taken;
    }
    uint8_t* out = dst + state.produced;
    uint8_t* const outEnd = dst + lineLen;
    const uint8_t* in = src + taken;
    const uint8_t* const inEnd = src + srcLen;
    const __m512i flag = _mm512_set1_epi8(static_cast<char>(kRunFlag));
    const __m512i countTwo = _mm512_set1_epi8(static_cast<char>(kRunFlag | 2));
    const __m512i countThree = _mm512_set1_epi8(static_cast<char>(kRunFlag | 3));
    constexpr uint64_t kLastByte = uint64_t{1} << 63;
    uint64_t first = 0;  // 1 when byte 0 is the value of a count that ended the window before
    uint32_t lead = 0;   // that count
    while (static_cast<size_t>(inEnd - in) >= kWindow && out < outEnd) {
        const __m512i v = _mm512_loadu_si512(in);
        // The count bytes for either start, so that the choice is all that waits for the window
        // before.
        const uint64_t high = _cvtmask64_u64(_mm512_cmpge_epu8_mask(v, flag));
        const uint64_t countsAtCode = countBytesOf(high);
        const uint64_t countsAfterValue = countBytesOf(high >> 1) << 1;
        const uint64_t allCounts = countsAtCode ^ ((countsAtCode ^ countsAfterValue) & (0 - first));
        // A count in the last byte waits for its value in the next window, which stores the run
        // before its own codes.
        const uint64_t counts = allCounts & ~kLastByte;
        const uint64_t twos = _cvtmask64_u64(_mm512_mask_cmpeq_epu8_mask(counts, v, countTwo));
        const uint64_t zeros = _cvtmask64_u64(_mm512_mask_cmpeq_epu8_mask(counts, v, flag));
        Window w;
        w.keep = ~(allCounts & ~twos) & ~(zeros << 1) & ~first;
        w.kept = _mm512_maskz_compress_epi8(w.keep, _mm512_mask_mov_epi8(v, twos, movedDown(v, 1)));
        w.longs = _cvtmask64_u64(_mm512_mask_cmpge_epu8_mask(counts, v, countThree));
        w.first = static_cast<uint32_t>(first);
        w.lead = lead;
        const bool stored = static_cast<size_t>(outEnd - out) >= kWindowRoom ? storeWindow<false>(out, outEnd, in, w)
                                                                             : storeWindow<true>(out, outEnd, in, w);
        if (!stored) {
            first = 0;
            break;
        }
        first = allCounts >> 63;
        lead = static_cast<uint32_t>(in[kWindow - 1] & kRunCountMask & (0 - first));
        in += kWindow;
    }
    // A count that ended the last window is read again with its value.
    in -= first;
    state.produced = static_cast<uint32_t>(out - dst);
    const size_t used = static_cast<size_t>(in - src);
    return used + expandCodesSse2(dst, lineLen, state, in, srcLen - used);
}

}  // namespace pcx
#endif
