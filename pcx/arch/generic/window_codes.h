// The codes of a wide encoder's window (AVX2's 32 bytes, AVX-512's 64), as masks of the window's
// width: plain bit arithmetic, the same in both.
#pragma once

#include <cstdint>

namespace pcx::generic {

// The codes up to the last that ends inside the window (a code ends where its byte differs from
// the next; the one after it waits for the next window): how many bytes they take, where each
// starts (a byte that differs from the one before), and which of them take a prefix (a run, or a
// lone byte of 0xC0 or more). equal: bit i, byte i equals byte i + 1; high: byte i is 0xC0 or
// more. Some byte before the window's last differs from its next.
template <class Mask>
struct WindowCodes {
    uint32_t taken;
    Mask starts;
    Mask prefixed;
};
template <class Mask>
inline WindowCodes<Mask> codesEndingIn(Mask equal, Mask high) {
    constexpr uint32_t kBits = 8 * sizeof(Mask);
    const Mask ends = static_cast<Mask>(~equal);
    uint32_t leadingKept;
    if constexpr (kBits == 64)
        leadingKept = static_cast<uint32_t>(__builtin_clzll(ends));
    else
        leadingKept = static_cast<uint32_t>(__builtin_clz(ends));
    const uint32_t taken = kBits - leadingKept;
    const Mask inWindow = static_cast<Mask>(~Mask{0} >> (kBits - taken));
    const Mask starts = static_cast<Mask>(~(equal << 1) & inWindow);
    return {taken, starts, static_cast<Mask>(starts & (equal | high))};
}

}  // namespace pcx::generic
