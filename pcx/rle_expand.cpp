/*
 * Expands run-length codes into one scanline, block by block, stopping when line or block ends;
 * the state carries the line position and any count split from its value into the next call.
 */
#include <algorithm>
#include <cstring>

#include "pcx/rle.h"

namespace pcx {
namespace {

// Bytes below 0xC0 from in, at most limit; limit is at least 1 and in[0] is a literal.
size_t literalSpan(const uint8_t* in, size_t limit) {
    size_t n = 1;
    while (n < limit && !isCountByte(in[n])) n++;
    return n;
}

}  // namespace

size_t expandCodes(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen) {
    uint8_t* out = dst + state.produced;
    uint8_t* const outEnd = dst + lineLen;
    const uint8_t* in = src;
    const uint8_t* const inEnd = src + srcLen;

    if (state.countPending && out < outEnd && in < inEnd) {
        size_t n = std::min<size_t>(state.pendingCount, static_cast<size_t>(outEnd - out));
        // A value may itself be 0xC0 or more, so it is consumed here before the loop can take it
        // for a count.
        std::memset(out, *in++, n);
        out += n;
        state.countPending = false;
    }
    while (!state.countPending && out < outEnd && in < inEnd) {
        uint8_t q = *in;
        if (isCountByte(q)) {
            if (in + 1 == inEnd) {
                state.pendingCount = q & kRunCountMask;
                state.countPending = true;
                in++;
                break;
            }
            // A run is clipped at the line's end: 0xC5 with 3 bytes of room writes 3, and the
            // other 2 are dropped because both code bytes are consumed.
            size_t n = std::min<size_t>(q & kRunCountMask, static_cast<size_t>(outEnd - out));
            std::memset(out, in[1], n);
            out += n;
            in += 2;
        } else {
            // The loop condition keeps both differences above zero, as literalSpan requires.
            size_t limit = std::min(static_cast<size_t>(outEnd - out), static_cast<size_t>(inEnd - in));
            size_t n = literalSpan(in, limit);
            std::memcpy(out, in, n);
            out += n;
            in += n;
        }
    }
    state.produced = static_cast<uint32_t>(out - dst);
    return static_cast<size_t>(in - src);
}

}  // namespace pcx
