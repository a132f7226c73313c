/*
 * Turns a parsed header into the plan a read follows. planRead runs its refusal checks first, then
 * derives each field from earlier ones: the layout and bit counts give the row size and palette
 * source, the palette source gives the colour type and entry count, and the layout, row size and
 * encoding pick the row functions. That order has to be kept when fields are added. copyPlainBytes
 * fills the expansion slot for files stored without run-length coding.
 */
#include "pcx/read_plan.h"

#include <cstring>

#include "host/host_records.h"

namespace pcx {
namespace {

constexpr uint32_t kDeliveredDepthMin = 8;
constexpr uint32_t kTrueColourBits = 24;

struct NamedLayout {
    uint32_t bitsPerPlane, planes;
    ReadLayout layout;
};
constexpr NamedLayout kNamedLayouts[] = {
    {8, 1, ReadLayout::Direct8}, {8, 3, ReadLayout::Rgb24},     {1, 1, ReadLayout::Mono1},
    {4, 1, ReadLayout::Packed4}, {1, 4, ReadLayout::Planar1x4},
};

// Matches the exact pair, not the product: 1 x 4 gets Planar1x4 and 4 x 1 gets Packed4, while 2 x
// 4, also 8 bits a pixel, falls through to GeneralPlanes.
ReadLayout layoutFor(uint32_t bitsPerPlane, uint32_t planes) {
    for (const NamedLayout& l : kNamedLayouts)
        if (l.bitsPerPlane == bitsPerPlane && l.planes == planes) return l.layout;
    return ReadLayout::GeneralPlanes;
}

bool layoutReadable(uint32_t bitsPerPlane, uint32_t planes) {
    const uint32_t pixelBits = bitsPerPlane * planes;
    // 24 bits are accepted only as 8 x 3, so 4 x 6 is refused although its product is the same.
    return (bitsPerPlane == 8 && planes == 3) || pixelBits == 1 || pixelBits == 4 || pixelBits == 8;
}

uint64_t rowBytesFor(ReadLayout layout, const ScanlineShape& s) {
    switch (layout) {
        // The scanline is expanded straight into the row, so its padding counts too: 5 pixels with
        // a BytesPerLine of 6 need 6 bytes.
        case ReadLayout::Direct8: return uint64_t{s.planeBytes} * s.planes;
        case ReadLayout::Rgb24: return 3 * uint64_t{s.width};
        case ReadLayout::GeneralPlanes: return generalRowBytes(s);
        case ReadLayout::Mono1:
        case ReadLayout::Packed4:
        case ReadLayout::Planar1x4: return s.width;
    }
    return s.width;
}

UnpackFn unpackerFor(ReadLayout layout, const Kernels& k) {
    switch (layout) {
        case ReadLayout::Direct8: return nullptr;
        case ReadLayout::Rgb24: return k.unpackRgb24;
        case ReadLayout::Mono1: return k.unpackMono1;
        case ReadLayout::Packed4: return k.unpackPacked4;
        case ReadLayout::Planar1x4: return k.unpackPlanar1x4;
        case ReadLayout::GeneralPlanes: return &unpackGeneralPlanes;
    }
    return nullptr;
}

// Grey when PaletteInfo says so (2, or anything above 1) or the version has no palette.
PaletteSource paletteFor(const Header& h, uint32_t pixelBits) {
    // Tested before grey, so a grey PaletteInfo has no effect on true colour.
    if (pixelBits == kTrueColourBits) return PaletteSource::None;
    const bool grey = h.paletteInfo > kPaletteInfoColour || h.version == kVersionNoPalette;
    if (grey) return pixelBits < 8 ? PaletteSource::GreyRamp : PaletteSource::ColourTrailerIfAny;
    if (pixelBits == 1) return PaletteSource::BlackAndWhite;
    if (pixelBits == 4) return PaletteSource::HeaderColormap;
    return PaletteSource::Trailer;
}

}  // namespace

const char* readRefusalText(ReadRefusal refusal) {
    switch (refusal) {
        case ReadRefusal::None: return "opens";
        case ReadRefusal::NegativeWidth: return "negative width";
        case ReadRefusal::NegativeHeight: return "negative height";
        case ReadRefusal::NoBitsPerPixel: return "no bits per pixel";
        case ReadRefusal::NoPlanes: return "no planes";
        case ReadRefusal::LayoutNotSupported: return "layout not supported";
    }
    return "refused";
}

ReadPlanResult planRead(const Header& h, const Kernels& kernels) {
    ReadPlanResult r{};
    const int32_t width = headerWidth(h);
    const int32_t height = headerHeight(h);
    // The first failing check is the one reported. Negative sizes must be refused before the casts
    // to unsigned below; a width or height of 0 passes.
    if (width < 0) r.refusal = ReadRefusal::NegativeWidth;
    else if (height < 0) r.refusal = ReadRefusal::NegativeHeight;
    else if (h.bitsPerPixel == 0) r.refusal = ReadRefusal::NoBitsPerPixel;
    else if (h.nPlanes == 0) r.refusal = ReadRefusal::NoPlanes;
    else if (!layoutReadable(h.bitsPerPixel, h.nPlanes)) r.refusal = ReadRefusal::LayoutNotSupported;
    if (!r.ok()) return r;

    ReadPlan& p = r.plan;
    p.layout = layoutFor(h.bitsPerPixel, h.nPlanes);
    p.shape = {h.bitsPerPixel, h.nPlanes, h.bytesPerLine, static_cast<uint32_t>(width)};
    p.height = static_cast<uint32_t>(height);
    p.pixelBits = uint32_t{h.bitsPerPixel} * h.nPlanes;
    p.bitDepth = p.pixelBits < kDeliveredDepthMin ? kDeliveredDepthMin : p.pixelBits;
    p.lineBytes = uint32_t{h.bytesPerLine} * h.nPlanes;
    // At most 65535 x 255 bytes, and three bytes for each of at most 65536 pixels: 32 bits hold it.
    p.rowBytes = static_cast<uint32_t>(rowBytesFor(p.layout, p.shape));
    p.palette = paletteFor(h, p.pixelBits);
    switch (p.palette) {
        case PaletteSource::None: p.colorType = ColorRgb; break;
        case PaletteSource::GreyRamp:
        case PaletteSource::ColourTrailerIfAny: p.colorType = ColorGray; break;
        case PaletteSource::BlackAndWhite:
        case PaletteSource::HeaderColormap:
        case PaletteSource::Trailer: p.colorType = ColorIndexed; break;
    }
    // ColourTrailerIfAny has no entries yet, as its trailer is still to be probed. For the others
    // the shift gives 2, 16 or 256.
    const bool hasEntries = p.palette != PaletteSource::None && p.palette != PaletteSource::ColourTrailerIfAny;
    p.paletteCount = hasEntries ? 1u << p.pixelBits : 0;
    p.expand = h.encoding == kEncodingRaw ? &copyPlainBytes : kernels.expandCodes;
    // A row of no bytes may be a null pointer: its scanline then goes to the line buffer only.
    p.expandIntoRow = p.layout == ReadLayout::Direct8 && p.rowBytes != 0;
    p.expandLines = p.expandIntoRow && h.encoding != kEncodingRaw ? kernels.expandLines : nullptr;
    p.unpack = p.rowBytes != 0 ? unpackerFor(p.layout, kernels) : nullptr;
    // The null test keeps a zero-width Rgb24 row without an unpacker here as well.
    p.unpackMany = p.layout == ReadLayout::Rgb24 && p.unpack != nullptr ? kernels.unpackRgb24Streaming : p.unpack;
    return r;
}

// Progress lives in state.produced, so one scanline can be filled over several calls. With lineLen
// 100, produced 60 and srcLen 70 it copies 40, sets produced to 100 and returns 40, leaving 30
// source bytes to the caller. produced must not exceed lineLen, or the subtraction wraps.
size_t copyPlainBytes(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen) {
    const size_t left = lineLen - state.produced;
    const size_t n = left < srcLen ? left : srcLen;
    // memcpy may not be given a null pointer even for 0 bytes.
    if (n != 0) std::memcpy(dst + state.produced, src, n);
    state.produced += static_cast<uint32_t>(n);
    return n;
}

}  // namespace pcx
