// Constant tables of byte indices that several instruction sets' shuffles read, built at compile
// time for a vector of Width bytes. x86's byte shuffles (SSSE3, and AVX2 in each 16-byte half)
// and NEON's table lookup take them alike: each result byte names the source byte it copies.
#pragma once

#include <array>
#include <cstddef>

namespace pcx::generic {

// The index that makes an x86 byte shuffle yield 0.
constexpr char kShuffleZero = static_cast<char>(0x80);

// Spread k of plane bytes held once per 16-byte half (Width / 16 halves, each its own copy):
// plane byte (Width / 8) k + i / 8 copied across result bytes i, eight a plane byte, so that a
// test of each byte with its pixel's bit gives Width pixels.
template <class T, size_t Width>
constexpr std::array<T, Width> spreadPlaneBytes(unsigned k) {
    std::array<T, Width> m{};
    for (unsigned i = 0; i < Width; i++) m[i] = static_cast<T>(Width / 8 * k + i / 8);
    return m;
}

// For each 16-byte half of blue, green, red pixels (16 of them over three registers, register
// `part` holding bytes 16 part ... 16 part + 15 of the 48), the shuffle that moves channel c's
// bytes in that register to their pixel places; the same in every half.
template <size_t Width>
constexpr std::array<char, Width> splitBgrBytes(unsigned part, unsigned channel) {
    std::array<char, Width> m{};
    for (unsigned i = 0; i < Width; i++) {
        const unsigned byte = 3 * (i % 16) + channel;
        m[i] = byte / 16 == part ? static_cast<char>(byte % 16) : kShuffleZero;
    }
    return m;
}

}  // namespace pcx::generic
