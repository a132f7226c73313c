/*
 * Converts between packed colour triples and palette entries and recognises palettes that carry
 * only grey; the three functions are independent and keep no state.
 */
#include "pcx/trailer.h"

namespace pcx {

void paletteFromRgb(const uint8_t* rgb, size_t entries, PaletteEntry* out) {
    for (size_t k = 0; k < entries; k++) {
        out[k].red = rgb[3 * k];
        out[k].green = rgb[3 * k + 1];
        out[k].blue = rgb[3 * k + 2];
        out[k].zero = 0;
    }
}

void trailerPaletteBytes(const PaletteEntry* entries, bool hasPalette, uint8_t (&out)[kTrailerPaletteBytes]) {
    for (size_t k = 0; k < kTrailerEntries; k++) {
        uint8_t* p = out + 3 * k;
        if (hasPalette) {
            p[0] = entries[k].red;
            p[1] = entries[k].green;
            p[2] = entries[k].blue;
        } else {
            p[0] = p[1] = p[2] = static_cast<uint8_t>(k);
        }
    }
}

// Both tests run in one pass, and a mixture passes neither. Entry 0 is all zero in both patterns,
// so entry 1 onward decides: zeros with a single 5, 5, 5 at entry 5 return false.
bool isGreyRampOrEmpty(const uint8_t (&rgb)[kTrailerPaletteBytes]) {
    bool ramp = true;
    bool empty = true;
    for (size_t k = 0; k < kTrailerEntries; k++) {
        for (size_t c = 0; c < 3; c++) {
            uint8_t v = rgb[3 * k + c];
            ramp = ramp && v == k;
            empty = empty && v == 0;
        }
    }
    return ramp || empty;
}

}  // namespace pcx
