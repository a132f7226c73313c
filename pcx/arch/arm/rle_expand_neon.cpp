// Run-length expansion with NEON, a 64-byte window at a time:
//
//   in:   [ 0 ........................ 48 ......... 64 ]   one 64-bit mask of the count bytes
//          codes starting here are walked  | wait for the next window
//   out:  literal span: 16-byte copies    run: 16 bytes, or 64 when its count is above 16
//
// Going from one code to the next is clearing its bit in the mask, with no load on the way; a
// value byte is skipped with its count, so a value of 0xC0 or more is never taken for a count.
// Stores reach past what they produce and the next store overwrites the surplus. Near the
// line's end, where the surplus would land outside the line, the same walk stores exactly
// (overlapping stores of the widest size that fits) and clips the run that reaches past the
// end. The last bytes of a block go through the plain expansion, which also owns a count left
// waiting at a block's end.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
#include <cstring>

namespace pcx {
namespace {

using neon::copy16;

constexpr size_t kWindow = 64;
constexpr uint32_t kWalk = 48;  // codes starting here or later wait for the next window
constexpr uint32_t kVector = 16;
// The most a code stores past `out`: a literal span of up to kWalk bytes, then a 64-byte fill.
constexpr size_t kOutRoom = kWalk + 64;

// The bytes of 0xC0 or more among the 64 at in.
inline uint64_t highBytes64(const uint8_t* in) {
    return neon::mask64(neon::countLanes(vld1q_u8(in)), neon::countLanes(vld1q_u8(in + 16)),
                        neon::countLanes(vld1q_u8(in + 32)), neon::countLanes(vld1q_u8(in + 48)));
}

// The count bytes among a window's bytes of 0xC0 or more (`high`), for a window that starts at
// a code: in each stretch of such bytes the first, third, ... are counts and the others their
// values. Adding a stretch's lowest bit carries through the whole stretch, which marks the
// stretches that start at an even position.
inline uint64_t countBytes(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = high & ~(high << 1);
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    return (evenStretches & kEven) | (high & ~evenStretches & ~kEven);
}

// Stores 16 bytes of value at out, or 64 when count asks for more than 16.
inline void fillRun64(uint8_t* out, uint8_t value, uint32_t count) {
    const uint8x16_t v = vdupq_n_u8(value);
    vst1q_u8(out, v);
    if (count <= 16) return;
    vst1q_u8(out + 16, v);
    vst1q_u8(out + 32, v);
    vst1q_u8(out + 48, v);
}

// Exactly n bytes (n <= 48) from in to out, in stores that may overlap each other.
inline void copyExact(uint8_t* out, const uint8_t* in, uint32_t n) {
    if (n >= 16) {
        for (uint32_t k = 0; k + 16 <= n; k += 16) copy16(out + k, in + k);
        copy16(out + n - 16, in + n - 16);
    } else if (n >= 8) {
        vst1_u8(out, vld1_u8(in));
        vst1_u8(out + n - 8, vld1_u8(in + n - 8));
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
inline void fillExact(uint8_t* out, uint8_t value, uint32_t n) {
    if (n >= 16) {
        const uint8x16_t v = vdupq_n_u8(value);
        for (uint32_t k = 0; k + 16 <= n; k += 16) vst1q_u8(out + k, v);
        vst1q_u8(out + n - 16, v);
    } else if (n >= 8) {
        const uint8x8_t v = vdup_n_u8(value);
        vst1_u8(out, v);
        vst1_u8(out + n - 8, v);
    } else {
        for (uint32_t k = 0; k < n; k++) out[k] = value;
    }
}

// The walk near the line's end: exact stores where the widest would leave the line. Then the
// plain expansion for the block's last bytes; returns the input taken from src.
size_t finishNearLineEnd(uint8_t* dst, uint32_t lineLen, ExpandState& state, uint8_t* out, const uint8_t* src,
                         const uint8_t* in, const uint8_t* inEnd) {
    uint8_t* const outEnd = dst + lineLen;
    while (static_cast<size_t>(inEnd - in) >= kWindow && out < outEnd) {
        const uint64_t counts = countBytes(highBytes64(in));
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
    state.produced = static_cast<uint32_t>(out - dst);
    const size_t used = static_cast<size_t>(in - src);
    return used + expandCodes(dst, lineLen, state, in, static_cast<size_t>(inEnd - in));
}

}  // namespace

size_t expandCodesNeon(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen) {
    // A count waiting from the previous block takes its value first.
    const size_t taken = takePendingValue(dst, lineLen, state, src, srcLen);
    if (state.countPending) return taken;
    uint8_t* out = dst + state.produced;
    uint8_t* const outEnd = dst + lineLen;
    const uint8_t* in = src + taken;
    const uint8_t* const inEnd = src + srcLen;

    // Far from the line's end: every code may store its widest. A sentinel bit where the walk
    // stops (kWalk, or one later when the last count's value lies there) ends it without a test
    // of its own. A count pair ending at byte 48 leaves the walk at byte 49, whose 16-byte
    // literal copy reaches byte 64: the window needs one byte beyond its 64.
    constexpr uint64_t kWalkBits = (uint64_t{1} << kWalk) - 1;
    while (static_cast<size_t>(inEnd - in) > kWindow && static_cast<size_t>(outEnd - out) >= kOutRoom) {
        const uint64_t counts = countBytes(highBytes64(in));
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
            const uint32_t count = in[p] & kRunCountMask;
            fillRun64(out, in[p + 1], count);
            out += count;
            cur = p + 2;
            rest &= rest - 1;
            if (out > roomEnd) break;
        }
        in += cur;
    }
    return finishNearLineEnd(dst, lineLen, state, out, src, in, inEnd);
}

}  // namespace pcx
#endif
