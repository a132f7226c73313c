// Palette indices written out as red, green, blue bytes through a table of 256 colours, the form
// PPM and PAM take a palette (or grey) image in; one check of the processor picks the loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxtool {

// Each channel of the 256 colours as a plane of its own, so that a vector lookup takes one plane.
struct RgbPlanes {
    alignas(64) uint8_t red[256];
    alignas(64) uint8_t green[256];
    alignas(64) uint8_t blue[256];
};

// Writes 3 * n bytes to rgb: colour indices[i] at rgb + 3i. indices and rgb do not overlap.
void indicesToRgb(const RgbPlanes& colours, const uint8_t* indices, size_t n, uint8_t* rgb);

}  // namespace pcxtool
