/*
 * Chooses the layout by bit depth first, so 24 bits means true colour whatever the palette count;
 * otherwise the count alone decides, and anything but 2 or 16 becomes 256 colours.
 */
#include "writer/layout.h"

#include "pcx/header.h"

namespace {
constexpr uint32_t kTrueColourBits = 24;
constexpr uint32_t kMonochromeEntries = 2;
constexpr uint32_t kColours16Entries = 16;

constexpr uint64_t roundDownEven(uint64_t v) { return v & ~uint64_t{1}; }
}  // namespace

WriteLayoutChoice chooseWriteLayout(uint32_t bitsPerPixel, uint32_t paletteCount, uint32_t width) {
    uint64_t w = width;
    if (bitsPerPixel == kTrueColourBits)
        return {PackKind::TrueColour, 8, 3, 24, 0, roundDownEven(w + 1)};
    // Width 17 gives 32 / 8 = 4 bytes; width 16 gives 31 / 8 = 3, cut to 2.
    if (paletteCount == kMonochromeEntries)
        return {PackKind::Monochrome, 1, 1, 1, pcx::kPaletteInfoColour, roundDownEven((w + 15) / 8)};
    if (paletteCount == kColours16Entries)
        return {PackKind::Colours16, 4, 1, 4, pcx::kPaletteInfoColour, roundDownEven((w + 3) / 2)};
    return {PackKind::Colours256, 8, 1, 8,
            paletteCount != 0 ? pcx::kPaletteInfoColour : pcx::kPaletteInfoGrey, roundDownEven(w + 1)};
}
