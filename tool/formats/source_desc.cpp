#include "tool/formats/source_desc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pcx/kernels.h"
#include "pcx/write_plan.h"
#include "tool/formats/colour_count.h"

namespace pcxtool {
namespace {

constexpr uint32_t kMonochromeEntries = 2;

const Colour kBlack{0, 0, 0};
const Colour kWhite{255, 255, 255};

struct LayoutName {
    const char* name;
    LayoutRequest request;
};
constexpr LayoutName kLayoutNames[] = {{"auto", LayoutRequest::Auto},
                                       {"mono", LayoutRequest::Mono},
                                       {"16", LayoutRequest::Sixteen},
                                       {"256", LayoutRequest::Full},
                                       {"rgb", LayoutRequest::TrueColour}};

uint8_t highestIndex(const Picture& picture) {
    uint8_t highest = 0;
    const uint8_t* pixels = picture.pixels;
    for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) highest = std::max(highest, pixels[i]);
    return highest;
}

bool ownsPixels(const Picture& picture) { return picture.owned && picture.pixels == picture.owned.get(); }

// The picture made a palette image of its distinct colours when it has at most `limit`: where it
// is when it owns its pixels (no second image held), else as a new picture. False, with the
// picture as it was: more colours.
bool indexDistinctColours(Picture& picture, uint32_t limit) {
    if (picture.kind != PixelKind::Rgb) {
        std::optional<DistinctEntries> entries = distinctEntriesOf(picture, limit);
        if (!entries) return false;
        useEntries(picture, *entries);
        return true;
    }
    if (ownsPixels(picture)) return toDistinctColoursInPlace(picture, limit);
    std::optional<Picture> p = asDistinctColours(picture, limit);
    if (!p) return false;
    picture = std::move(*p);
    return true;
}

// The picture as the monochrome layout takes it, a palette of exactly black and white (one
// colour alone gets the other beside it), where it is when it owns its pixels. False when it has
// other colours: a grey or palette picture is then as it was; an RGB one of one or two other
// colours is left as their palette image.
bool toBlackAndWhite(Picture& picture) {
    if (picture.kind == PixelKind::Rgb && !indexDistinctColours(picture, kMonochromeEntries)) return false;
    std::optional<DistinctEntries> entries = distinctEntriesOf(picture, kMonochromeEntries);
    if (!entries) return false;
    for (const Colour& c : entries->palette)
        if (!(c == kBlack) && !(c == kWhite)) return false;
    useEntries(picture, *entries);
    if (picture.palette.size() == 1) picture.palette.push_back(picture.palette[0] == kBlack ? kWhite : kBlack);
    return true;
}

std::string colourWords(const Picture& picture) {
    return picture.kind == PixelKind::Gray ? "grey levels" : "colours";
}

PcxLayout arrangeAuto(Picture& picture) {
    switch (picture.kind) {
        case PixelKind::Indexed: {
            const bool pair = isBlackWhitePair(picture.palette) && highestIndex(picture) < kMonochromeEntries;
            return pair ? PcxLayout::Mono : PcxLayout::Full;
        }
        case PixelKind::Gray: return toBlackAndWhite(picture) ? PcxLayout::Mono : PcxLayout::Full;
        case PixelKind::Rgb:
            if (!indexDistinctColours(picture, kLargestPalette)) return PcxLayout::TrueColour;
            return toBlackAndWhite(picture) ? PcxLayout::Mono : PcxLayout::Full;
        case PixelKind::Rgba:  // no encode input is read with its alpha (the readers drop it)
            throw ToolError("an image with alpha cannot be written as PCX");
    }
    return PcxLayout::TrueColour;
}

// The layouts a request can lead to for a picture of this shape, whatever its pixels: auto
// writes a palette that is not black and white as 256 colours, and anything else may turn out
// to be black and white.
std::vector<PcxLayout> layoutsReachable(const Picture& shape, LayoutRequest request) {
    switch (request) {
        case LayoutRequest::Auto:
            if (shape.kind == PixelKind::Indexed && !isBlackWhitePair(shape.palette)) return {PcxLayout::Full};
            if (shape.kind == PixelKind::Rgb) return {PcxLayout::Mono, PcxLayout::Full, PcxLayout::TrueColour};
            return {PcxLayout::Mono, PcxLayout::Full};
        case LayoutRequest::Mono: return {PcxLayout::Mono};
        case LayoutRequest::Sixteen: return {PcxLayout::Sixteen};
        case LayoutRequest::Full: return {PcxLayout::Full};
        case LayoutRequest::TrueColour: return {PcxLayout::TrueColour};
    }
    return {};
}

// What the plug-in's write plan says of a picture of this shape in the layout.
pcx::WriteRefusal writeRefusal(const Picture& shape, PcxLayout layout) {
    const Picture arranged = shape.shapeAs(layout == PcxLayout::Full ? shape.kind : PixelKind::Indexed);
    return pcx::planWrite(describeForWriting(arranged, layout), pcx::simpleKernels()).refusal;
}

std::string sizeText(const Picture& shape) { return std::to_string(shape.width) + " x " + std::to_string(shape.height); }

}  // namespace

bool isBlackWhitePair(const std::vector<Colour>& palette) {
    return palette.size() == kMonochromeEntries &&
           ((palette[0] == kBlack && palette[1] == kWhite) || (palette[0] == kWhite && palette[1] == kBlack));
}

void refuseLayout(const char* layout, const std::string& why) {
    throw LayoutRefused(std::string("--layout ") + layout + " cannot hold this image exactly: " + why +
                        " (--layout auto chooses one that can)");
}

std::optional<LayoutRequest> layoutNamed(const std::string& name) {
    for (const LayoutName& l : kLayoutNames)
        if (name == l.name) return l.request;
    return std::nullopt;
}

const char* layoutName(PcxLayout layout) {
    switch (layout) {
        case PcxLayout::Mono: return "monochrome";
        case PcxLayout::Sixteen: return "16 colours";
        case PcxLayout::Full: return "256 colours";
        case PcxLayout::TrueColour: return "true colour";
    }
    return "";
}

PcxLayout arrangeForLayout(Picture& picture, LayoutRequest request) {
    switch (request) {
        case LayoutRequest::Auto: return arrangeAuto(picture);
        case LayoutRequest::Mono:
            if (toBlackAndWhite(picture)) return PcxLayout::Mono;
            refuseLayout("mono", "it has " + colourWords(picture) + " other than black and white");
        case LayoutRequest::Sixteen:
            if (indexDistinctColours(picture, kSixteenEntries)) return PcxLayout::Sixteen;
            refuseLayout("16", "it has more than 16 " + colourWords(picture));
        case LayoutRequest::Full:
            if (picture.kind != PixelKind::Rgb || indexDistinctColours(picture, kLargestPalette)) return PcxLayout::Full;
            refuseLayout("256", "it has more than 256 colours");
        case LayoutRequest::TrueColour:
            // Grey and palette rows are expanded a band at a time as they go to the plug-in.
            return PcxLayout::TrueColour;
    }
    return PcxLayout::TrueColour;
}

void refuseUnwritable(const Picture& shape, PcxLayout layout) {
    const pcx::WriteRefusal refusal = writeRefusal(shape, layout);
    if (refusal != pcx::WriteRefusal::None)
        throw ToolError("the plug-in cannot write an image of " + sizeText(shape) + " pixels as " + layoutName(layout) +
                        " (" + pcx::writeRefusalText(refusal) + ")");
}

RowCheck refuseUnwritable(const Picture& shape, LayoutRequest request) {
    const std::vector<PcxLayout> layouts = layoutsReachable(shape, request);
    std::vector<PcxLayout> writable;
    for (const PcxLayout layout : layouts)
        if (writeRefusal(shape, layout) == pcx::WriteRefusal::None) writable.push_back(layout);
    if (writable.empty()) refuseUnwritable(shape, layouts.back());
    if (layouts.size() == 1 || writable != std::vector<PcxLayout>{PcxLayout::Mono}) return {};
    // Only monochrome writes this size: the first row of another colour decides.
    const std::string why = "the plug-in cannot write an image of " + sizeText(shape) +
                            " pixels but as monochrome, and this one is not black and white";
    const uint32_t width = shape.width;
    switch (shape.kind) {
        case PixelKind::Indexed:  // a black-and-white pair: indices 0 and 1
            return [width, why](const uint8_t* row) {
                if (std::any_of(row, row + width, [](uint8_t v) { return v >= kMonochromeEntries; })) throw ToolError(why);
            };
        case PixelKind::Gray:
            return [width, why](const uint8_t* row) {
                if (std::any_of(row, row + width, [](uint8_t v) { return v != 0 && v != 255; })) throw ToolError(why);
            };
        case PixelKind::Rgb:
            return [width, why](const uint8_t* row) {
                for (const uint8_t* p = row; p < row + size_t{width} * 3; p += 3)
                    if ((p[0] != 0 && p[0] != 255) || p[1] != p[0] || p[2] != p[0]) throw ToolError(why);
            };
        case PixelKind::Rgba: break;  // no encode input is read with its alpha (the readers drop it)
    }
    return {};
}

SourceDesc describeForWriting(const Picture& picture, PcxLayout layout) {
    SourceDesc desc;
    std::memset(&desc, 0, sizeof desc);  // palette entries not given stay black
    desc.width = picture.width;
    desc.height = picture.height;
    if (layout == PcxLayout::TrueColour) {
        desc.colorType = ColorRgb;
        desc.bitsPerPixel = 24;
        return desc;
    }
    desc.bitsPerPixel = 8;
    if (picture.kind == PixelKind::Gray) {
        desc.colorType = ColorGray;
        return desc;
    }
    desc.colorType = ColorIndexed;
    desc.hasPalette = 1;
    desc.paletteCount = layout == PcxLayout::Mono ? kMonochromeEntries : layout == PcxLayout::Sixteen ? kSixteenEntries
                                                                                                    : kLargestPalette;
    const size_t n = std::min<size_t>(picture.palette.size(), kLargestPalette);
    for (size_t k = 0; k < n; k++) {
        desc.palette[k].blue = picture.palette[k].blue;
        desc.palette[k].green = picture.palette[k].green;
        desc.palette[k].red = picture.palette[k].red;
    }
    return desc;
}

}  // namespace pcxtool
