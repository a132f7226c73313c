// The run-length expansion of the 16-byte instruction sets (SSE2, NEON), written once over each
// set's primitives. The includer defines a struct of them and QIVPCX_WALK_TARGET, the target
// attribute its functions need (empty where the set is always there), then includes this file
// once; expandWindows<Lanes> is then its expander. Lanes holds:
//
//   Bytes                          a 16-byte vector
//   splat(value)                   sixteen copies of value
//   store16(out, v), copy16(out, in)
//   highBytes64(in)                bit i: in[i] is 0xC0 or more, for the 64 bytes at in
//
// The expander stops far enough from the line's end that its wide stores stay inside the line
// buffer; the walk near the end stores exactly, and the last bytes of a block (and a count left
// waiting at a block's end) go through the plain expansion. One 64-byte window of codes at a time:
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
#ifndef QIVPCX_WALK_TARGET
#error "define QIVPCX_WALK_TARGET (the instruction set's target attribute, or nothing) first"
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pcx/arch/generic/expand_cursor.h"
#include "pcx/rle.h"

static_assert(std::endian::native == std::endian::little, "a count and its value are read as one 16-bit load");

namespace pcx::generic {
namespace {

namespace expand_walk {
constexpr size_t kWindow = 64;
constexpr uint32_t kWalk = 48;  // codes starting here or later wait for the next window
constexpr uint32_t kVector = 16;
// The most a code stores past `out`: a literal span of up to kWalk bytes, then a 64-byte fill.
constexpr size_t kOutRoom = kWalk + 64;
}  // namespace expand_walk

// Stores 16 bytes of value at out, or 64 when count asks for more than 16.
template <class Lanes>
QIVPCX_WALK_TARGET inline void fillRun64(uint8_t* out, uint8_t value, uint32_t count) {
    const typename Lanes::Bytes v = Lanes::splat(value);
    Lanes::store16(out, v);
    if (count <= 16) return;
    Lanes::store16(out + 16, v);
    Lanes::store16(out + 32, v);
    Lanes::store16(out + 48, v);
}

// Exactly n bytes (n <= 48) from in to out, in stores that may overlap each other.
template <class Lanes>
QIVPCX_WALK_TARGET inline void copyExact(uint8_t* out, const uint8_t* in, uint32_t n) {
    if (n >= 16) {
        for (uint32_t k = 0; k + 16 <= n; k += 16) Lanes::copy16(out + k, in + k);
        Lanes::copy16(out + n - 16, in + n - 16);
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
template <class Lanes>
QIVPCX_WALK_TARGET inline void fillExact(uint8_t* out, uint8_t value, uint32_t n) {
    if (n >= 16) {
        const typename Lanes::Bytes v = Lanes::splat(value);
        for (uint32_t k = 0; k + 16 <= n; k += 16) Lanes::store16(out + k, v);
        Lanes::store16(out + n - 16, v);
    } else if (n >= 8) {
        const uint64_t v = 0x0101010101010101ull * value;
        std::memcpy(out, &v, 8);
        std::memcpy(out + n - 8, &v, 8);
    } else {
        for (uint32_t k = 0; k < n; k++) out[k] = value;
    }
}

// The walk near the line's end (exact stores where the widest would leave the line), then the
// plain expansion for the block's last bytes; returns the input taken. The walk goes from code
// to code, so the first byte of 0xC0 or more at or after a code's start is a count: the window's
// mask needs no sorting of counts from values here.
template <class Lanes>
QIVPCX_WALK_TARGET size_t finishNearLineEnd(ExpandCursor& c, uint32_t lineLen, ExpandState& state) {
    using namespace expand_walk;
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    while (static_cast<size_t>(inEnd - in) >= kWindow && out < outEnd) {
        const uint64_t counts = Lanes::highBytes64(in);
        uint32_t cur = 0;
        do {
            const uint64_t ahead = counts >> cur;
            const uint32_t p = ahead ? cur + static_cast<uint32_t>(__builtin_ctzll(ahead)) : kWindow;
            const uint32_t literalEnd = p < kWalk ? p : kWalk;
            if (static_cast<size_t>(outEnd - out) >= kOutRoom) {
                Lanes::copy16(out, in + cur);
                for (uint32_t k = cur + kVector; k < literalEnd; k += kVector) Lanes::copy16(out + (k - cur), in + k);
                out += literalEnd - cur;
                if (p >= kWalk) {
                    cur = kWalk;
                    break;
                }
                const uint32_t count = in[p] & kRunCountMask;
                fillRun64<Lanes>(out, in[p + 1], count);
                out += count;
                cur = p + 2;
                continue;
            }
            // Near the line's end: exact stores, stopping where the line is full.
            const uint32_t room = static_cast<uint32_t>(outEnd - out);
            const uint32_t literals = literalEnd - cur < room ? literalEnd - cur : room;
            copyExact<Lanes>(out, in + cur, literals);
            out += literals;
            cur += literals;
            if (cur < literalEnd || p >= kWalk || out == outEnd) break;
            const uint32_t runRoom = static_cast<uint32_t>(outEnd - out);
            const uint32_t count = in[p] & kRunCountMask;
            const uint32_t n = count < runRoom ? count : runRoom;
            fillExact<Lanes>(out, in[p + 1], n);
            out += n;
            cur = p + 2;
        } while (cur < kWalk && out < outEnd);
        in += cur;
    }
    c.out = out;
    c.in = in;
    return handOver<&expandCodes>(c, lineLen, state);
}

template <class Lanes>
QIVPCX_WALK_TARGET size_t expandWindows(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                        size_t srcLen) {
    using namespace expand_walk;
    ExpandCursor c;
    size_t taken;
    if (!startExpansion(c, dst, lineLen, state, src, srcLen, taken)) return taken;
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
        const uint64_t counts = countBytesOf(Lanes::highBytes64(in));
        const size_t stop = kWalk + ((counts >> (kWalk - 1)) & 1);
        uint64_t rest = (counts & kWalkBits) | uint64_t{1} << stop;
        const uint8_t* const roomEnd = outEnd - kOutRoom;
        size_t cur = 0;
        for (;;) {
            const size_t p = static_cast<size_t>(__builtin_ctzll(rest));
            Lanes::copy16(out, in + cur);
            if (p - cur > kVector) [[unlikely]]
                for (size_t k = cur + kVector; k < p; k += kVector) Lanes::copy16(out + (k - cur), in + k);
            out += p - cur;
            if (p >= kWalk) {
                cur = p;
                break;
            }
            uint16_t pair;
            std::memcpy(&pair, in + p, 2);  // count byte, then value byte
            const uint32_t count = pair & kRunCountMask;
            fillRun64<Lanes>(out, static_cast<uint8_t>(pair >> 8), count);
            out += count;
            cur = p + 2;
            rest &= rest - 1;
            if (out > roomEnd) break;
        }
        in += cur;
    }
    c.out = out;
    c.in = in;
    return finishNearLineEnd<Lanes>(c, lineLen, state);
}

}  // namespace
}  // namespace pcx::generic
