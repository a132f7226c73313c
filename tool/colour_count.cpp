#include "tool/colour_count.h"

#include <array>
#include <cstring>

namespace pcxtool {
namespace {

// Open addressing over 24-bit colours: four times the largest palette, so a probe ends soon.
constexpr uint32_t kSlotBits = 10;
constexpr uint32_t kSlots = 1u << kSlotBits;
static_assert(kSlots >= 4 * kLargestPalette);
constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no 24-bit colour has this key

uint32_t keyOf(const uint8_t* rgb) { return uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]; }
uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

Picture paletteShape(const Picture& from) {
    Picture p;
    p.kind = PixelKind::Indexed;
    p.width = from.width;
    p.height = from.height;
    p.xdpi = from.xdpi;
    p.ydpi = from.ydpi;
    return p;
}

// RGB: one pass that looks each pixel up and writes its index, giving up at the first colour past
// the limit. A run of the last colour is taken eight pixels at a time, by one comparison with that
// colour repeated, so flat pictures cost about a load and a store per eight pixels.
std::optional<Picture> countRgb(const Picture& picture, uint32_t limit) {
    constexpr size_t kStep = 8;
    Picture out = paletteShape(picture);
    allocatePixels(out);
    std::array<uint32_t, kSlots> keys;
    std::array<uint8_t, kSlots> indexOf{};
    keys.fill(kEmpty);
    const uint8_t* in = picture.pixels;
    uint8_t* index = out.owned.get();
    const size_t n = size_t{picture.width} * picture.height;
    uint8_t repeated[3 * kStep] = {};  // the last colour, kStep times
    uint32_t lastKey = kEmpty;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < n;) {
        if (n - i >= kStep && std::memcmp(in, repeated, sizeof repeated) == 0 && lastKey != kEmpty) {
            std::memset(index + i, lastIndex, kStep);
            i += kStep;
            in += 3 * kStep;
            continue;
        }
        const uint32_t key = keyOf(in);
        if (key != lastKey) {
            uint32_t s = slotOf(key);
            while (keys[s] != key && keys[s] != kEmpty) s = (s + 1) & (kSlots - 1);
            if (keys[s] == kEmpty) {
                if (out.palette.size() == limit) return std::nullopt;
                keys[s] = key;
                indexOf[s] = static_cast<uint8_t>(out.palette.size());
                out.palette.push_back({in[0], in[1], in[2]});
            }
            lastKey = key;
            lastIndex = indexOf[s];
            for (size_t k = 0; k < kStep; k++) std::memcpy(repeated + 3 * k, in, 3);
        }
        index[i++] = lastIndex;
        in += 3;
    }
    return out;
}

// Grey and palette pictures: which of the 256 byte values occur, then one table from each to
// its new index.
std::optional<Picture> countBytes(const Picture& picture, uint32_t limit) {
    std::array<bool, 256> used{};
    const uint8_t* in = picture.pixels;
    const size_t n = picture.pixelBytes();
    for (size_t i = 0; i < n; i++) used[in[i]] = true;

    Picture out = paletteShape(picture);
    std::array<uint8_t, 256> remap{};
    for (uint32_t v = 0; v < 256; v++) {
        if (!used[v]) continue;
        Colour c{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        if (picture.kind == PixelKind::Indexed) c = v < picture.palette.size() ? picture.palette[v] : Colour{};
        size_t k = 0;
        while (k < out.palette.size() && !(out.palette[k] == c)) k++;
        if (k == out.palette.size()) {
            if (k == limit) return std::nullopt;
            out.palette.push_back(c);
        }
        remap[v] = static_cast<uint8_t>(k);
    }
    allocatePixels(out);
    uint8_t* index = out.owned.get();
    for (size_t i = 0; i < n; i++) index[i] = remap[in[i]];
    return out;
}

}  // namespace

std::optional<Picture> asDistinctColours(const Picture& picture, uint32_t limit) {
    if (limit > kLargestPalette) limit = kLargestPalette;
    return picture.kind == PixelKind::Rgb ? countRgb(picture, limit) : countBytes(picture, limit);
}

bool paletteIsGrey(const std::vector<Colour>& palette) {
    for (const Colour& c : palette)
        if (c.red != c.green || c.green != c.blue) return false;
    return true;
}

}  // namespace pcxtool
