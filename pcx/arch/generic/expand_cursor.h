// What every vector expander shares, whatever its instruction set: where it stands in one call
// (the scanline it fills, the block it reads), its first step (a count that ended the previous
// block takes its value the plain way), its last (what it leaves goes to a narrower expander),
// and the count bytes among a window's bytes of 0xC0 or more. Plain C++: it runs in any of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/rle.h"

namespace pcx::generic {

struct ExpandCursor {
    uint8_t* dst;
    uint8_t* out;
    uint8_t* outEnd;
    const uint8_t* src;
    const uint8_t* in;
    const uint8_t* inEnd;
};

// Sets c at the first code of src, after a waiting count has taken its value; false while that
// count still waits (src held nothing), with `taken` the input the call took.
inline bool startExpansion(ExpandCursor& c, uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                           size_t srcLen, size_t& taken) {
    taken = takePendingValue(dst, lineLen, state, src, srcLen);
    if (state.countPending) return false;
    c = {dst, dst + state.produced, dst + lineLen, src, src + taken, src + srcLen};
    return true;
}

// Records what the vector walk produced and lets `rest` expand the block from c.in on; returns
// the input taken in all.
template <ExpandFn rest>
inline size_t handOver(const ExpandCursor& c, uint32_t lineLen, ExpandState& state) {
    state.produced = static_cast<uint32_t>(c.out - c.dst);
    const size_t used = static_cast<size_t>(c.in - c.src);
    return used + rest(c.dst, lineLen, state, c.in, static_cast<size_t>(c.inEnd - c.in));
}

// The count bytes among a window's bytes of 0xC0 or more (`high`), for a window that starts at
// a code: in each stretch of such bytes the first, third, ... are counts and the others their
// values. Adding a stretch's lowest bit carries through the whole stretch, which marks the
// stretches that start at an even position.
inline uint64_t countBytesOf(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = high & ~(high << 1);
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    return (evenStretches & kEven) | (high & ~evenStretches & ~kEven);
}

}  // namespace pcx::generic
