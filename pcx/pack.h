// Forming the planes of one scanline from a host row. Pixels past the image width up to what
// BytesPerLine covers are padding and count as 0; the row is read only up to the width. Values
// are not masked: a monochrome value above 1 or a 16-colour value above 15 spills into its
// neighbours' bits, as hosts that pass such values expect. Each layout has its own packer of one
// signature; the write plan picks one when the write begins.
#pragma once

#include <cstdint>

namespace pcx {

struct PackShape {
    uint32_t width;       // pixels of the row
    uint32_t planeBytes;  // BytesPerLine
    bool invert;          // monochrome: every plane byte stored inverted
};

using PackFn = void (*)(const PackShape& shape, const uint8_t* row, uint8_t* planes);

// 3 planes of planeBytes (red, green, blue) from blue, green, red pixels.
void packTrueColour(const PackShape& shape, const uint8_t* row, uint8_t* planes);
// 8 pixels a byte, leftmost in the most significant bit; every byte inverted when invert is set.
void packMonochrome(const PackShape& shape, const uint8_t* row, uint8_t* plane);
// 2 pixels a byte, leftmost in the high nibble.
void packColours16(const PackShape& shape, const uint8_t* row, uint8_t* plane);
// The row itself, padded with zeros to planeBytes (256 colours of odd width).
void packColours256(const PackShape& shape, const uint8_t* row, uint8_t* plane);

// n blue, green, red pixels into the three planes; the tail of every true-colour packer.
void splitBgrPixels(const uint8_t* row, uint32_t n, uint8_t* red, uint8_t* green, uint8_t* blue);

}  // namespace pcx
