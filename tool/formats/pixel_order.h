// The tool's pixel conversions that vector code speeds up, with one check of the processor:
// pixels of three bytes with their first and third bytes exchanged (red, green, blue to blue,
// green, red and back: the plug-in's true colour rows are blue, green, red), and a raw PBM's bits
// spread to one byte a pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxtool {

// in and out do not overlap.
void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

// One row of a raw PBM (8 pixels a byte, leftmost in the high bit) as one byte a pixel, 0 or 1.
void spreadBitmapRow(const uint8_t* packed, uint32_t width, uint8_t* out);

}  // namespace pcxtool
