/*
 * Chooses the PCX layout a picture is written in, reshapes the picture to fit, and fills the
 * description the writer works from. arrangeForLayout goes first: it may replace the picture with
 * an indexed or RGB one and returns the layout, and describeForWriting then needs that same
 * picture with that layout. The automatic choice prefers monochrome, then 256 colours, then true
 * colour. A layout asked for by name that would lose colours is refused with an exception, so the
 * picture is never approximated.
 */
#include "tool/source_desc.h"

#include <algorithm>
#include <cstring>

#include "tool/colour_count.h"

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

// Reads each pixel byte as an index, so it suits only pictures of one byte a pixel. A picture
// without pixels gives 0.
uint8_t highestIndex(const Picture& picture) {
    uint8_t highest = 0;
    const uint8_t* pixels = picture.pixels;
    for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) highest = std::max(highest, pixels[i]);
    return highest;
}

// A palette picture of black and white only, as the monochrome layout takes it: a palette of
// exactly that pair (one colour alone gets the other beside it).
std::optional<Picture> asBlackAndWhite(const Picture& picture) {
    std::optional<Picture> p = asDistinctColours(picture, kMonochromeEntries);
    if (!p) return std::nullopt;
    for (const Colour& c : p->palette)
        if (!(c == kBlack) && !(c == kWhite)) return std::nullopt;
    // The missing colour is appended, not put in front, so the pixels' indexes stay valid: an
    // all-white picture keeps index 0 for white and gets black as entry 1.
    if (p->palette.size() == 1) p->palette.push_back(p->palette[0] == kBlack ? kWhite : kBlack);
    return p;
}

// An RGB picture of at most 256 colours made a palette image of exactly those colours: where it
// is when it owns its pixels (no second image held), else as a new picture. False: more colours.
bool indexDistinctColours(Picture& picture) {
    if (picture.owned && picture.pixels == picture.owned.get()) return toDistinctColoursInPlace(picture, kLargestPalette);
    std::optional<Picture> p = asDistinctColours(picture, kLargestPalette);
    if (!p) return false;
    picture = std::move(*p);
    return true;
}

// Looks each pixel byte up in a table of RGB triples. The table has a row for all 256 byte values,
// so an index past the palette needs no check in the pixel loop: index 5 with a palette of 4 comes
// out black.
void expandToRgb(Picture& picture) {
    if (picture.kind == PixelKind::Rgb) return;
    Picture rgb = picture.shapeAs(PixelKind::Rgb);
    allocatePixels(rgb);
    uint8_t colours[256][3] = {};  // black past the palette's end
    for (uint32_t v = 0; v < 256; v++) {
        const bool grey = picture.kind == PixelKind::Gray;
        const Colour c = grey ? Colour{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}
                         : v < picture.palette.size() ? picture.palette[v]
                                                      : Colour{};
        colours[v][0] = c.red;
        colours[v][1] = c.green;
        colours[v][2] = c.blue;
    }
    const uint8_t* in = picture.pixels;
    uint8_t* out = rgb.owned.get();
    for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) std::memcpy(out + 3 * i, colours[in[i]], 3);
    // Replaced only now, because the loop above still reads the old picture's pixels.
    picture = std::move(rgb);
}

std::string colourWords(const Picture& picture) {
    return picture.kind == PixelKind::Gray ? "grey levels" : "colours";
}

PcxLayout arrangeAuto(Picture& picture) {
    switch (picture.kind) {
        case PixelKind::Indexed: {
            // The palette alone does not decide: monochrome has one bit a pixel, so an index of 2
            // would spill into the next pixel's bit. Such a picture goes to 256 colours. The
            // pixels are scanned only when the palette is the pair.
            const bool pair = isBlackWhitePair(picture.palette) && highestIndex(picture) < kMonochromeEntries;
            return pair ? PcxLayout::Mono : PcxLayout::Full;
        }
        case PixelKind::Gray:
            if (std::optional<Picture> p = asBlackAndWhite(picture)) {
                picture = std::move(*p);
                return PcxLayout::Mono;
            }
            return PcxLayout::Full;
        case PixelKind::Rgb:
            // Indexing comes first and the black-and-white test works on its result. When that
            // test fails, the picture is already in the indexed form the 256-colour layout takes.
            if (indexDistinctColours(picture)) {
                if (std::optional<Picture> pair = asBlackAndWhite(picture)) {
                    picture = std::move(*pair);
                    return PcxLayout::Mono;
                }
                return PcxLayout::Full;
            }
            return PcxLayout::TrueColour;
        case PixelKind::Rgba:  // no encode input is read with its alpha (the readers drop it)
            throw ToolError("an image with alpha cannot be written as PCX");
    }
    return PcxLayout::TrueColour;
}

}  // namespace

// Either order counts, but the size must be exactly two: a third entry rules the palette out even
// if no pixel uses it.
bool isBlackWhitePair(const std::vector<Colour>& palette) {
    return palette.size() == kMonochromeEntries &&
           ((palette[0] == kBlack && palette[1] == kWhite) || (palette[0] == kWhite && palette[1] == kBlack));
}

// Always throws. The cases in arrangeForLayout that end with this call rely on it, or they would
// run on into the next case.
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

// For monochrome and 16 colours the new picture is built aside and moved in only on success.
PcxLayout arrangeForLayout(Picture& picture, LayoutRequest request) {
    switch (request) {
        case LayoutRequest::Auto: return arrangeAuto(picture);
        case LayoutRequest::Mono:
            if (std::optional<Picture> p = asBlackAndWhite(picture)) {
                picture = std::move(*p);
                return PcxLayout::Mono;
            }
            refuseLayout("mono", "it has " + colourWords(picture) + " other than black and white");
        case LayoutRequest::Sixteen:
            if (std::optional<Picture> p = asDistinctColours(picture, kSixteenEntries)) {
                picture = std::move(*p);
                return PcxLayout::Sixteen;
            }
            refuseLayout("16", "it has more than 16 " + colourWords(picture));
        case LayoutRequest::Full:
            // Palette and grey pictures already have one byte a pixel and pass as they are; RGB
            // must first be reduced to 256 colours or fewer.
            if (picture.kind != PixelKind::Rgb || indexDistinctColours(picture)) return PcxLayout::Full;
            refuseLayout("256", "it has more than 256 colours");
        case LayoutRequest::TrueColour:
            expandToRgb(picture);
            return PcxLayout::TrueColour;
    }
    return PcxLayout::TrueColour;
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
    // Grey leaves hasPalette at 0, which makes the writer's trailer a grey ramp.
    if (picture.kind == PixelKind::Gray) {
        desc.colorType = ColorGray;
        return desc;
    }
    desc.colorType = ColorIndexed;
    desc.hasPalette = 1;
    // The count is the layout's capacity, not the picture's own number of colours, because the
    // writer chooses its layout from it. Five colours in the 16-colour layout are announced as 16,
    // with entries 5 to 15 black.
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
