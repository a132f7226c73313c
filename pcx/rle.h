// The run-length code: a byte with both top bits set is a count (its low six bits) followed by
// one value byte; every other byte stands for itself. A count of 0 stands for nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcx {

constexpr uint8_t kRunFlag = 0xC0;
constexpr uint8_t kRunCountMask = 0x3F;
constexpr uint32_t kLongestRunWritten = 63;

inline bool isCountByte(uint8_t q) { return (q & kRunFlag) == kRunFlag; }

// Where one scanline's expansion stands between blocks of input: bytes produced so far, and a
// count byte that ended the previous block and still waits for its value byte.
struct ExpandState {
    uint32_t produced = 0;
    uint8_t pendingCount = 0;
    bool countPending = false;
};

// Expands codes from src[0, srcLen) into dst until state.produced reaches lineLen or the input
// is used up; returns the bytes of input taken. A run reaching past lineLen is clipped (its
// surplus is discarded) so the next scanline starts at the next code byte.
size_t expandCodes(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
using ExpandFn = size_t (*)(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);

// Where the expansion of scanlines laid end to end stands between blocks of input: the scanline
// being expanded, and how far it is.
struct LinesState {
    uint32_t line = 0;
    ExpandState within;
};

// Expands codes into `lines` scanlines of lineLen bytes laid end to end at dst, each clipped at its
// end as expandCodes clips it, until state.line reaches lines or the input is used up; returns the
// bytes of input taken. Bytes of dst past the ones produced may be written too (they are produced
// later), none past dst's lines x lineLen.
using ExpandLinesFn = size_t (*)(uint8_t* dst, uint32_t lineLen, uint32_t lines, LinesState& state, const uint8_t* src,
                                 size_t srcLen);

// The ExpandLinesFn of a table whose expander takes one scanline at a time: each in turn.
template <ExpandFn expandLine>
size_t expandEachLine(uint8_t* dst, uint32_t lineLen, uint32_t lines, LinesState& state, const uint8_t* src,
                      size_t srcLen) {
    size_t taken = 0;
    while (state.line < lines) {
        if (state.within.produced == lineLen) {
            state.line++;
            state.within = ExpandState{};
        } else if (taken == srcLen) {
            break;
        } else {
            taken += expandLine(dst + size_t{state.line} * lineLen, lineLen, state.within, src + taken, srcLen - taken);
        }
    }
    return taken;
}

// The first step of every vector expander: a count that ended the previous block takes its value
// (the first byte of src) the plain way. Returns the input taken; state.countPending stays set
// only when src holds nothing.
inline size_t takePendingValue(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                               size_t srcLen) {
    return state.countPending ? expandCodes(dst, lineLen, state, src, srcLen < 1 ? srcLen : 1) : 0;
}

// The worst case of encodePlane: every byte a lone value of 0xC0 or more.
constexpr size_t encodedPlaneBound(size_t len) { return 2 * len; }

// Codes one plane of len bytes into out (which holds encodedPlaneBound(len) bytes); returns the
// bytes written. Runs are cut at 63; a lone byte of 0xC0 or more is written as 0xC1 then itself;
// two equal bytes are written as a count.
size_t encodePlane(const uint8_t* plane, size_t len, uint8_t* out);

}  // namespace pcx
