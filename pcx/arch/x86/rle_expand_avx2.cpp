// Run-length expansion with AVX2, a 32-byte window a step: the AVX-512 expansion's plan with
// the byte compress made of shuffles. One compare gives the bytes of 0xC0 or more and from them
// the count bytes (every window starts at a code; a count in its last byte waits for the next
// window). Where every count is 0, 1 or 2, the output is the window's kept bytes (literals,
// values, and a count of 2 replaced by its value), packed a group of 8 at a time:
//
//   group:  L  C2 v  L  C1 v  C0 v      L literal, Cn count n, v its value
//   keep:   1  1  1  1  0  1  0  0
//   out:    L  v  v  L  v  .  .  .      one shuffle by the table's entry for keep, 8 bytes stored
//
// each group's 8-byte store overwritten past its kept bytes by the next. A longer run keeps
// neither its count nor its value: the kept bytes before it are stored, then the run as two
// 32-byte fills, each reaching past what it produces. Stores lie inside the line: a window is
// taken while 32 bytes remain, each long run while 128 remain. The line's last bytes and a
// block's last 63 go through the SSE2 expansion, which stores exactly there.
#include "pcx/arch/generic/expand_cursor.h"
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>

#include <array>

namespace pcx {
namespace {

constexpr uint32_t kWindow = 32;
constexpr size_t kInputReach = kWindow + 1;  // the window and the byte after it
constexpr size_t kCodeRoom = 128;            // a long run: 32 kept bytes before it, then a 64-byte fill

// The kept bytes of 32 lanes (keep in bits 0..31), in four 8-lane stores; returns the new end.
QIVPCX_TARGET_AVX2 inline uint8_t* storeKept32(uint8_t* out, __m256i v, uint32_t keep) {
    out = storeKept16(out, _mm256_castsi256_si128(v), keep & 0xFFFF);
    return storeKept16(out, _mm256_extracti128_si256(v, 1), keep >> 16);
}

// A window with counts of 3 or more (`longs`): the kept bytes before each long run (`keep`
// holds neither its count nor its value), then the run in two 32-byte fills. False where the
// line's room runs out first; `in` then points at the first code not stored.
QIVPCX_TARGET_AVX2 inline bool storeLongRuns(uint8_t*& out, const uint8_t* outEnd, const uint8_t*& in, __m256i values,
                                             uint32_t keep, uint32_t longs, uint32_t end) {
    uint32_t cur = 0;  // the first byte whose code is not stored
    for (uint32_t rest = longs; rest != 0; rest &= rest - 1) {
        if (static_cast<size_t>(outEnd - out) < kCodeRoom) {
            in += cur;
            return false;
        }
        const uint32_t p = static_cast<uint32_t>(__builtin_ctz(rest));
        out = storeKept32(out, values, keep & ((1u << p) - 1) & ~((1u << cur) - 1));
        const __m256i run = _mm256_set1_epi8(static_cast<char>(in[p + 1]));
        store32(out, run);
        store32(out + 32, run);
        out += in[p] & kRunCountMask;
        cur = p + 2;
    }
    if (static_cast<size_t>(outEnd - out) < kWindow) {
        in += cur;
        return false;
    }
    out = storeKept32(out, values, cur >= 32 ? 0 : keep & ~((1u << cur) - 1));
    in += end;
    return true;
}

}  // namespace

QIVPCX_TARGET_AVX2 size_t expandCodesAvx2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                          size_t srcLen) {
    generic::ExpandCursor c;
    size_t taken;
    if (!generic::startExpansion(c, dst, lineLen, state, src, srcLen, taken)) return taken;
    uint8_t* out = c.out;
    const uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    while (static_cast<size_t>(inEnd - in) >= kInputReach && static_cast<size_t>(outEnd - out) >= kWindow) {
        const __m256i v = load32(in);
        const uint32_t allCounts = static_cast<uint32_t>(generic::countBytesOf(atLeast(v, kRunFlag)));
        const uint32_t last = allCounts >> (kWindow - 1);  // a count whose value is in the next window
        const uint32_t taking = ~0u >> last;
        const uint32_t counts = allCounts & taking;
        const uint32_t longs = counts & atLeast(v, kRunFlag | 3);
        const uint32_t twos = counts & equalTo(v, kRunFlag | 2);
        const uint32_t zeros = counts & equalTo(v, kRunFlag);
        const uint32_t keep = taking & ~(counts & ~twos) & ~((zeros | longs) << 1);
        const __m256i next = load32(in + 1);
        const __m256i values = _mm256_blendv_epi8(v, next, maskBytes(twos));
        if (longs != 0) {
            if (!storeLongRuns(out, outEnd, in, values, keep, longs, kWindow - last)) break;
            continue;
        }
        out = storeKept32(out, values, keep);
        in += kWindow - last;
    }
    c.out = out;
    c.in = in;
    return generic::handOver<&expandCodesSse2>(c, lineLen, state);
}

}  // namespace pcx
#endif
