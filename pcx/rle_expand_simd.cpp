// Run-length expansion with vector loads and stores. Both expanders stop far enough from the
// line's end that their wide stores stay inside the line buffer; the walk near the end stores
// exactly, and the last bytes of a block (and a count left waiting at a block's end) go through
// the plain expansion.
//
// SSE2, one 64-byte window of codes at a time (expandCodesSse2):
//
//   in      in                                              in+48          in+64 in+65
//           |<------- codes starting here are walked ------->|<-- wait -->|     |
//           |  (a count whose value is byte 48 is walked too) | for the next|  + 1 byte read by
//                                                                window      the last copy
//   out     out: literal spans in 16-byte copies, runs in 16- or 64-byte fills; each store may
//                reach past what it produces (at most kOutRoom = 48 + 64 bytes past out), and
//                the next store overwrites the surplus
//
//   1. Mask the window's bytes of 0xC0 or more; keep those that are counts (in a stretch of
//      such bytes every other one is a count's value, so a value of 0xC0+ is never a count).
//   2. Walk from count to count by clearing the lowest bit: copy the literals before it in
//      16s, fill its run with 16 or 64 bytes; a sentinel bit at the walk's end stops it.
//   3. The window moves on by the bytes walked.
//   4. Less than kOutRoom left in the line: the same walk with exact stores, the last run
//      clipped to the line (finishNearLineEnd).
//
// SSSE3, 16 bytes a step whatever codes they hold (expandCodesSsse3), drawn above that function.
#include "pcx/vector.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>
#include <cstring>

namespace pcx {
namespace {

using vec::copy16;
using vec::countMask16;
using vec::load16;
using vec::store16;

constexpr size_t kWindow = 64;
constexpr uint32_t kWalk = 48;  // codes starting here or later wait for the next window
constexpr uint32_t kVector = 16;
// The most a code stores past `out`: a literal span of up to kWalk bytes, then a 64-byte fill.
constexpr size_t kOutRoom = kWalk + 64;

// Sixteen copies of every byte value: one load instead of a broadcast on the way of each run.
struct alignas(16) Splat {
    uint8_t bytes[16];
};
constexpr std::array<Splat, 256> makeSplats() {
    std::array<Splat, 256> t{};
    for (unsigned v = 0; v < 256; v++)
        for (unsigned k = 0; k < 16; k++) t[v].bytes[k] = static_cast<uint8_t>(v);
    return t;
}
alignas(16) constexpr std::array<Splat, 256> kSplats = makeSplats();

// Stores 16 bytes of value at out, or 64 when count asks for more than 16.
QIVPCX_TARGET_SSE2 inline void fillRun64(uint8_t* out, uint8_t value, uint32_t count) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(kSplats[value].bytes));
    store16(out, v);
    if (count <= 16) return;
    store16(out + 16, v);
    store16(out + 32, v);
    store16(out + 48, v);
}

// The count bytes among the window's bytes of 0xC0 or more (`high`), for a window that starts
// at a code: in each stretch of such bytes the first, third, ... are counts and the others their
// values. Adding a stretch's lowest bit carries through the whole stretch, which marks the
// stretches that start at an even position.
inline uint64_t countBytes(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = high & ~(high << 1);
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    return (evenStretches & kEven) | (high & ~evenStretches & ~kEven);
}

QIVPCX_TARGET_SSE2 inline uint64_t windowCounts(const uint8_t* in) {
    return countMask16(in) | countMask16(in + 16) << 16 | countMask16(in + 32) << 32 | countMask16(in + 48) << 48;
}

// Exactly n bytes (n <= 48) from in to out, in stores that may overlap each other.
QIVPCX_TARGET_SSE2 inline void copyExact(uint8_t* out, const uint8_t* in, uint32_t n) {
    if (n >= 16) {
        for (uint32_t k = 0; k + 16 <= n; k += 16) copy16(out + k, in + k);
        copy16(out + n - 16, in + n - 16);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, in, 8);
        std::memcpy(&b, in + n - 8, 8);
        std::memcpy(out, &a, 8);
        std::memcpy(out + n - 8, &b, 8);
    } else if (n >= 2) {
        uint16_t a, b;
        for (uint32_t k = 0; k + 2 <= n; k += 2) {
            std::memcpy(&a, in + k, 2);
            std::memcpy(out + k, &a, 2);
        }
        std::memcpy(&b, in + n - 2, 2);
        std::memcpy(out + n - 2, &b, 2);
    } else if (n == 1) {
        out[0] = in[0];
    }
}

// Exactly n bytes (n <= 63) of value at out.
QIVPCX_TARGET_SSE2 inline void fillExact(uint8_t* out, uint8_t value, uint32_t n) {
    if (n >= 16) {
        __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (uint32_t k = 0; k + 16 <= n; k += 16) store16(out + k, v);
        store16(out + n - 16, v);
    } else if (n >= 8) {
        uint64_t v = 0x0101010101010101ull * value;
        std::memcpy(out, &v, 8);
        std::memcpy(out + n - 8, &v, 8);
    } else {
        for (uint32_t k = 0; k < n; k++) out[k] = value;
    }
}

// Where an expansion stands: the line being filled and the block being read.
struct Cursor {
    uint8_t* dst;
    uint8_t* out;
    uint8_t* outEnd;
    const uint8_t* src;
    const uint8_t* in;
    const uint8_t* inEnd;
};

// A count waiting from the previous block takes its value first (`taken` says whether it took
// a byte); false while it still waits.
QIVPCX_TARGET_SSE2 inline bool startCursor(Cursor& c, uint8_t* dst, uint32_t lineLen, ExpandState& state,
                                           const uint8_t* src, size_t srcLen, size_t& taken) {
    taken = takePendingValue(dst, lineLen, state, src, srcLen);
    if (state.countPending) return false;
    c = {dst, dst + state.produced, dst + lineLen, src, src + taken, src + srcLen};
    return true;
}

// The walk near the line's end (exact stores where the widest would leave the line), then the
// plain expansion for the block's last bytes; returns the input taken.
QIVPCX_TARGET_SSE2 size_t finishNearLineEnd(Cursor& c, uint32_t lineLen, ExpandState& state) {
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    while (static_cast<size_t>(inEnd - in) >= kWindow && out < outEnd) {
        const uint64_t counts = windowCounts(in);
        uint32_t cur = 0;
        do {
            const uint64_t ahead = counts >> cur;
            const uint32_t p = ahead ? cur + static_cast<uint32_t>(__builtin_ctzll(ahead)) : kWindow;
            const uint32_t literalEnd = p < kWalk ? p : kWalk;
            if (static_cast<size_t>(outEnd - out) >= kOutRoom) {
                copy16(out, in + cur);
                for (uint32_t k = cur + kVector; k < literalEnd; k += kVector) copy16(out + (k - cur), in + k);
                out += literalEnd - cur;
                if (p >= kWalk) {
                    cur = kWalk;
                    break;
                }
                const uint32_t count = in[p] & kRunCountMask;
                fillRun64(out, in[p + 1], count);
                out += count;
                cur = p + 2;
                continue;
            }
            // Near the line's end: exact stores, stopping where the line is full.
            const uint32_t room = static_cast<uint32_t>(outEnd - out);
            const uint32_t literals = literalEnd - cur < room ? literalEnd - cur : room;
            copyExact(out, in + cur, literals);
            out += literals;
            cur += literals;
            if (cur < literalEnd || p >= kWalk || out == outEnd) break;
            const uint32_t runRoom = static_cast<uint32_t>(outEnd - out);
            const uint32_t count = in[p] & kRunCountMask;
            const uint32_t n = count < runRoom ? count : runRoom;
            fillExact(out, in[p + 1], n);
            out += n;
            cur = p + 2;
        } while (cur < kWalk && out < outEnd);
        in += cur;
    }
    state.produced = static_cast<uint32_t>(out - c.dst);
    size_t used = static_cast<size_t>(in - c.src);
    return used + expandCodes(c.dst, lineLen, state, in, static_cast<size_t>(inEnd - c.src) - used);
}

// Sixteen input bytes a step, whatever codes they hold:
//
//   in      in           in+16          in+32
//           |<- step  ->|<- read by a  ->|
//           | (decoded) |  walked step's |
//                          16-byte copies
//   out     out: at most 32 bytes as two shuffles of the step (lanes past them are overwritten
//                by the next step); a step of more: walked code by code as in SSE2
//
//   1. The count bytes follow from the step's bytes of 0xC0 or more and from whether its first
//      byte is the value of a count that ended the step before, so in advances by 16 and no
//      step waits for the previous one's walk.
//   2. Each byte's share of the output: 1 for a literal, 0 for a count, the count for a value.
//   3. Summed along the step (prefix sums), the shares say from which input lane every output
//      byte comes (a binary search per lane).
//   4. Two shuffles of the step store its first 32 output bytes.
//   5. The line is never filled by a step, so every code of it belongs to this line; once 32
//      bytes or fewer are left in the line, or fewer than 32 in the block, the walk near the
//      end takes over.
constexpr uint32_t kStep = 16;
constexpr uint32_t kShuffledMost = 32;

// Bytes of 0xFF where the 16-bit mask has a bit, 0 elsewhere.
QIVPCX_TARGET_SSSE3 inline __m128i maskBytes(__m128i bits16, __m128i spread) {
    const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(bits16, spread), bit), bit);
}

// For each output byte j (the lanes of `wanted`), the input byte it comes from: how many of the
// window's running totals are at most j (at most 15; lanes past the window's output are unused).
QIVPCX_TARGET_SSSE3 inline __m128i sourceLanes(__m128i totals, __m128i wanted) {
    __m128i pos = _mm_setzero_si128();
    for (int step = 8; step >= 1; step /= 2) {
        __m128i probe = _mm_shuffle_epi8(totals, _mm_add_epi8(pos, _mm_set1_epi8(static_cast<char>(step - 1))));
        __m128i atMost = _mm_cmpeq_epi8(_mm_subs_epu8(probe, wanted), _mm_setzero_si128());
        pos = _mm_add_epi8(pos, _mm_and_si128(atMost, _mm_set1_epi8(static_cast<char>(step))));
    }
    return pos;
}

// The codes of one window one at a time, stores reaching past what they produce (the caller
// leaves room); `first` is 1 when byte 0 is the value of the count before the window.
QIVPCX_TARGET_SSE2 inline uint8_t* walkWindow(uint8_t* out, const uint8_t* in, uint32_t counts, uint32_t first) {
    if (first) {
        const uint32_t count = in[-1] & kRunCountMask;
        fillRun64(out, in[0], count);
        out += count;
    }
    // A count in byte 15 takes its value from the next window, which fills its run: the walk
    // ends at byte 15 or at the sentinel bit 16.
    uint32_t rest = counts | (1u << kStep);
    uint32_t cur = first;
    for (;;) {
        const uint32_t p = static_cast<uint32_t>(__builtin_ctz(rest));
        copy16(out, in + cur);
        out += p - cur;
        if (p >= kStep - 1) return out;
        const uint32_t count = in[p] & kRunCountMask;
        fillRun64(out, in[p + 1], count);
        out += count;
        cur = p + 2;
        rest &= rest - 1;
    }
}

}  // namespace

QIVPCX_TARGET_SSSE3 size_t expandCodesSsse3(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                            size_t srcLen) {
    Cursor c;
    size_t taken;
    if (!startCursor(c, dst, lineLen, state, src, srcLen, taken)) return taken;
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;

    const __m128i spreadCounts = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i lanes = _mm_set_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i lanesHigh = _mm_add_epi8(lanes, _mm_set1_epi8(16));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i countMask = _mm_set1_epi8(static_cast<char>(kRunCountMask));
    __m128i before = _mm_setzero_si128();
    __m128i countsBefore = _mm_setzero_si128();
    uint32_t first = 0;  // byte 0 of the window is the value of the previous window's last byte
    // The window and the walk's 16-byte copies read up to 32 bytes; the line is never filled by
    // a window, so every code of it belongs to this line.
    while (static_cast<size_t>(inEnd - in) >= 2 * kStep && static_cast<size_t>(outEnd - out) > kShuffledMost) {
        const __m128i window = load16(in);
        // The count bytes for either start, so that the choice is all that waits for the window
        // before.
        const uint32_t high = static_cast<uint32_t>(countMask16(in));
        const uint32_t countsAtCode = static_cast<uint32_t>(countBytes(high));
        const uint32_t countsAfterValue = static_cast<uint32_t>(countBytes(high >> 1) << 1);
        const uint32_t counts = first ? countsAfterValue : countsAtCode;
        const __m128i isCount = maskBytes(_mm_cvtsi32_si128(static_cast<int>(counts)), spreadCounts);
        const __m128i isValue = _mm_alignr_epi8(isCount, countsBefore, 15);
        const __m128i previous = _mm_alignr_epi8(window, before, 15);
        const __m128i share = _mm_or_si128(_mm_and_si128(isValue, _mm_and_si128(previous, countMask)),
                                           _mm_andnot_si128(_mm_or_si128(isCount, isValue), one));
        const __m128i sums = _mm_sad_epu8(share, _mm_setzero_si128());
        const uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        if (total <= kShuffledMost) {
            __m128i totals = _mm_add_epi8(share, _mm_slli_si128(share, 1));
            totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 2));
            totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 4));
            totals = _mm_add_epi8(totals, _mm_slli_si128(totals, 8));
            store16(out, _mm_shuffle_epi8(window, sourceLanes(totals, lanes)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kStep),
                             _mm_shuffle_epi8(window, sourceLanes(totals, lanesHigh)));
            out += total;
        } else {
            if (static_cast<size_t>(outEnd - out) < total + 64 + kStep + 1) break;
            out = walkWindow(out, in, counts, first);
        }
        first = counts >> (kStep - 1);
        before = window;
        countsBefore = isCount;
        in += kStep;
    }
    // A count that ended the last window is read again with its value.
    in -= first;
    c.out = out;
    c.in = in;
    return finishNearLineEnd(c, lineLen, state);
}

QIVPCX_TARGET_SSE2 size_t expandCodesSse2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                          size_t srcLen) {
    Cursor c;
    size_t taken;
    if (!startCursor(c, dst, lineLen, state, src, srcLen, taken)) return taken;
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;

    // Far from the line's end: every code may store its widest. The count bytes are known for the
    // whole window at once, so going from one code to the next is clearing its bit; a sentinel
    // bit where the walk stops (kWalk, or one later when the last count's value lies there) ends
    // it without a test of its own. A code that starts at kWalk or later waits for the next window.
    constexpr uint64_t kWalkBits = (uint64_t{1} << kWalk) - 1;
    // A count pair ending at byte 48 leaves the walk at byte 49, whose 16-byte literal copy
    // reaches byte 64: the window needs one byte beyond its 64.
    while (static_cast<size_t>(inEnd - in) > kWindow && static_cast<size_t>(outEnd - out) >= kOutRoom) {
        const uint64_t counts = countBytes(windowCounts(in));
        const size_t stop = kWalk + ((counts >> (kWalk - 1)) & 1);
        uint64_t rest = (counts & kWalkBits) | uint64_t{1} << stop;
        const uint8_t* const roomEnd = outEnd - kOutRoom;
        size_t cur = 0;
        for (;;) {
            const size_t p = static_cast<size_t>(__builtin_ctzll(rest));
            copy16(out, in + cur);
            if (p - cur > kVector) [[unlikely]]
                for (size_t k = cur + kVector; k < p; k += kVector) copy16(out + (k - cur), in + k);
            out += p - cur;
            if (p >= kWalk) {
                cur = p;
                break;
            }
            uint16_t pair;
            std::memcpy(&pair, in + p, 2);  // count byte, then value byte
            const uint32_t count = pair & kRunCountMask;
            fillRun64(out, static_cast<uint8_t>(pair >> 8), count);
            out += count;
            cur = p + 2;
            rest &= rest - 1;
            if (out > roomEnd) break;
        }
        in += cur;
    }
    c.out = out;
    c.in = in;
    return finishNearLineEnd(c, lineLen, state);
}

}  // namespace pcx
#endif
