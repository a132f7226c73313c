// Forming the planes of one scanline from a host row. Pixels past the image width up to what
// BytesPerLine covers are padding and count as 0; the row is read only up to the width. Values
// are not masked: a monochrome value above 1 or a 16-colour value above 15 spills into its
// neighbours' bits, as hosts that pass such values expect.
#pragma once

#include <cstdint>

// 3 planes of planeBytes (red, green, blue) from blue, green, red pixels.
void packTrueColour(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* planes);
// 8 pixels a byte, leftmost in the most significant bit; every byte inverted when invert is set.
void packMonochrome(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert, uint8_t* plane);
// 2 pixels a byte, leftmost in the high nibble.
void packColours16(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* plane);
