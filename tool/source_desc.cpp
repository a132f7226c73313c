#include "tool/source_desc.h"

#include <algorithm>
#include <cstring>

namespace pcxtool {
namespace {

constexpr uint32_t kMonochromeEntries = 2;
constexpr uint32_t kSixteenEntries = 16;
constexpr uint32_t kFullEntries = 256;

const Colour kBlack{0, 0, 0};
const Colour kWhite{255, 255, 255};

bool isBlackWhitePair(const std::vector<Colour>& palette) {
    return palette.size() == kMonochromeEntries &&
           ((palette[0] == kBlack && palette[1] == kWhite) || (palette[0] == kWhite && palette[1] == kBlack));
}

uint32_t highestIndex(const Picture& picture) {
    uint8_t highest = 0;
    const uint8_t* pixels = picture.pixels;
    for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) highest = std::max(highest, pixels[i]);
    return highest;
}

void putEntry(PaletteEntry& e, const Colour& c) {
    e.blue = c.blue;
    e.green = c.green;
    e.red = c.red;
    e.zero = 0;
}

}  // namespace

SourceDesc describeForWriting(const Picture& picture) {
    SourceDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.width = picture.width;
    desc.height = picture.height;
    switch (picture.kind) {
        case PixelKind::Rgb:
            desc.colorType = ColorRgb;
            desc.bitsPerPixel = 24;
            break;
        case PixelKind::Gray:
            desc.colorType = ColorGray;
            desc.bitsPerPixel = 8;
            break;
        case PixelKind::Indexed: {
            desc.colorType = ColorIndexed;
            desc.bitsPerPixel = 8;
            desc.hasPalette = 1;
            uint32_t used = std::max<uint32_t>(static_cast<uint32_t>(picture.palette.size()), highestIndex(picture) + 1);
            if (used <= kMonochromeEntries && isBlackWhitePair(picture.palette))
                desc.paletteCount = kMonochromeEntries;
            else if (used <= kSixteenEntries)
                desc.paletteCount = kSixteenEntries;
            else
                desc.paletteCount = kFullEntries;
            size_t n = std::min<size_t>(picture.palette.size(), kFullEntries);
            for (size_t k = 0; k < n; k++) putEntry(desc.palette[k], picture.palette[k]);
            break;
        }
    }
    return desc;
}

}  // namespace pcxtool
