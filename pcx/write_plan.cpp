/*
 * Turns the host's description of an image into everything a write needs before the first row. The
 * bit depth and palette count pick a layout, which fixes the bytes per line; the size checks then
 * run, and only a description that passes them gets buffer sizes and row functions. The header is
 * built afterwards from that finished plan, so planWrite must have succeeded first. Both steps
 * take the monochrome inversion from the plan, which keeps the stored bits and the colour map in
 * agreement.
 */
#include "pcx/write_plan.h"

#include "pcx/rle.h"

namespace pcx {
namespace {

constexpr uint32_t kTrueColourBits = 24;
constexpr uint32_t kMonochromeEntries = 2;
constexpr uint32_t kColours16Entries = 16;
// The header stores the last pixel's index in 16 bits, so a side of 65536 still fits, as 65535.
constexpr uint32_t kLargestSide = 65536;
constexpr uint64_t kLargestBytesPerLine = 0xFFFF;

// Clears the lowest bit; callers add one before the call to round up, so 5 becomes 6 and 6 stays
// 6.
constexpr uint64_t roundDownEven(uint64_t v) { return v & ~uint64_t{1}; }

void putColour(uint8_t* rgb, const PaletteEntry& e) {
    rgb[0] = e.red;
    rgb[1] = e.green;
    rgb[2] = e.blue;
}

PackFn packerFor(const LayoutChoice& c, uint32_t width, const Kernels& k) {
    switch (c.layout) {
        case PackLayout::TrueColour: return k.packTrueColour;
        case PackLayout::Monochrome: return k.packMonochrome;
        case PackLayout::Colours16: return k.packColours16;
        // With an even width the row already has the plane's length and needs no packing; a width
        // of 5 has 6 bytes per line, so it does.
        case PackLayout::Colours256: return c.bytesPerLine == width ? nullptr : &packColours256;
    }
    return nullptr;
}

}  // namespace

LayoutChoice chooseLayout(uint32_t bitsPerPixel, uint32_t paletteCount, uint32_t width) {
    // Widened first, so that adding to a width near the 32-bit limit cannot wrap to a small size
    // that passes the check.
    const uint64_t w = width;
    if (bitsPerPixel == kTrueColourBits) return {PackLayout::TrueColour, 8, 3, 0, roundDownEven(w + 1)};
    // Monochrome example: 17 pixels give 32 / 8 = 4 bytes, while 16 give 31 / 8 = 3, rounded down
    // to 2.
    if (paletteCount == kMonochromeEntries)
        return {PackLayout::Monochrome, 1, 1, kPaletteInfoColour, roundDownEven((w + 15) / 8)};
    if (paletteCount == kColours16Entries)
        return {PackLayout::Colours16, 4, 1, kPaletteInfoColour, roundDownEven((w + 3) / 2)};
    return {PackLayout::Colours256, 8, 1, paletteCount != 0 ? kPaletteInfoColour : kPaletteInfoGrey,
            roundDownEven(w + 1)};
}

const char* writeRefusalText(WriteRefusal refusal) {
    switch (refusal) {
        case WriteRefusal::None: return "writes";
        case WriteRefusal::NoWidth: return "width 0";
        case WriteRefusal::NoHeight: return "height 0";
        case WriteRefusal::WidthTooLarge: return "width too large";
        case WriteRefusal::HeightTooLarge: return "height too large";
        case WriteRefusal::BytesPerLineTooLarge: return "scanline too long";
    }
    return "refused";
}

WritePlanResult planWrite(const SourceDesc& desc, const Kernels& kernels) {
    WritePlanResult r{};
    const uint32_t width = desc.width;
    const uint32_t height = desc.height;
    const LayoutChoice choice = chooseLayout(desc.bitsPerPixel, desc.paletteCount, width);
    // The first failing check decides the refusal.
    if (width == 0) r.refusal = WriteRefusal::NoWidth;
    else if (height == 0) r.refusal = WriteRefusal::NoHeight;
    else if (width > kLargestSide) r.refusal = WriteRefusal::WidthTooLarge;
    else if (height > kLargestSide) r.refusal = WriteRefusal::HeightTooLarge;
    else if (choice.bytesPerLine > kLargestBytesPerLine) r.refusal = WriteRefusal::BytesPerLineTooLarge;
    if (!r.ok()) return r;

    WritePlan& p = r.plan;
    // Narrowing loses nothing here, because the checks above cap the value at 65535.
    const uint32_t planeBytes = static_cast<uint32_t>(choice.bytesPerLine);
    p.choice = choice;
    p.width = width;
    p.height = height;
    p.lineBytes = planeBytes * choice.planes;
    p.packBytes = encodedPlaneBound(p.lineBytes);
    // Only the blue bytes are compared; when they are equal nothing is inverted.
    const bool invert = choice.layout == PackLayout::Monochrome && desc.palette[1].blue < desc.palette[0].blue;
    p.packShape = {width, planeBytes, invert};
    p.pack = packerFor(choice, width, kernels);
    p.encode = kernels.encodePlane;
    p.appendTrailer = choice.layout == PackLayout::Colours256;
    return r;
}

Header headerFor(const WritePlan& p, const SourceDesc& desc, uint32_t xResolution, uint32_t yResolution) {
    Header h{};
    h.manufacturer = kManufacturer;
    h.version = kVersionWritten;
    h.encoding = kEncodingRunLength;
    h.bitsPerPixel = p.choice.bitsPerPixel;
    // Relies on the plan's nonzero sides, since 0 - 1 would wrap to 65535.
    h.xmax = static_cast<uint16_t>(p.width - 1);
    h.ymax = static_cast<uint16_t>(p.height - 1);
    h.hDpi = static_cast<uint16_t>(xResolution);
    h.vDpi = static_cast<uint16_t>(yResolution);
    h.nPlanes = p.choice.planes;
    h.bytesPerLine = static_cast<uint16_t>(p.packShape.planeBytes);
    h.paletteInfo = p.choice.paletteInfo;
    h.hScreenSize = kScreenWidthWritten;
    h.vScreenSize = kScreenHeightWritten;
    if (p.choice.layout == PackLayout::Colours16) {
        for (size_t k = 0; k < kColormapEntries; k++) putColour(h.colormap + 3 * k, desc.palette[k]);
    } else if (p.choice.layout == PackLayout::Monochrome) {
        // Readers that take a 1-bit file's colours from the map need both entries, in the order
        // of the stored bits: entry 0 is what a stored 0 means.
        const bool invert = p.packShape.invert;
        putColour(h.colormap, desc.palette[invert ? 1 : 0]);
        putColour(h.colormap + 3, desc.palette[invert ? 0 : 1]);
    }
    return h;
}

}  // namespace pcx
