#include "tool/formats/colour_count.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace pcxtool {
namespace {

constexpr size_t kColours = size_t{1} << 24;

// A colour's place in the table: red, green and blue as the low three bytes of a little-endian
// word, so that where a fourth byte follows the pixel one load and a mask give it.
uint32_t keyOf(const uint8_t* rgb) { return uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16; }
uint32_t keyOfFollowed(const uint8_t* rgb) {
    uint32_t word;
    std::memcpy(&word, rgb, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word & 0xFFFFFFu;
}

// Eight pixels of the colour with this key as the three 64-bit words their 24 bytes load as, built
// by shifts so that no store has to be read back at once (bytes c0 c1 c2 c0 ..., little-endian).
void repeatColour(uint32_t key, uint64_t (&words)[3]) {
    const uint64_t c = key;
    uint64_t w[3] = {c | c << 24 | c << 48, c >> 16 | c << 8 | c << 32 | c << 56, c >> 8 | c << 16 | c << 40};
    if constexpr (std::endian::native == std::endian::big)
        for (uint64_t& v : w) v = __builtin_bswap64(v);
    words[0] = w[0];
    words[1] = w[1];
    words[2] = w[2];
}

}  // namespace

// Every 24-bit colour's index plus one (0: not seen yet), in memory the system hands out zeroed
// and maps a page at a time as it is first touched, so a picture of few colours touches a few pages.
RgbIndexer::RgbIndexer(uint32_t limit)
    : table_(static_cast<uint16_t*>(std::calloc(kColours, sizeof(uint16_t)))),
      limit_(std::min(limit, kLargestPalette)) {
    if (!table_) throw std::bad_alloc();
}

RgbIndexer::~RgbIndexer() { std::free(table_); }

// One pass that looks each pixel's colour up in the table and writes its index to `index`, giving
// up at the first colour past the limit (false). Eight pixels of the colour just seen are taken at
// once by one comparison with that colour repeated (flat areas); otherwise the lookup has no
// branch but the rare one for a new colour, so colours that change every pixel (text, dithering)
// stay cheap. `index` may be the RGB bytes themselves: pixel i's index lands at byte i, which the
// pass has always read already (it reads byte 3i and on).
bool RgbIndexer::index(const uint8_t* in, size_t n, uint8_t* index, size_t& indexed) {
    constexpr size_t kStep = 8;
    uint16_t* indexOf = table_;
    // The last colour looked up, kStep times over (24 bytes), as three words kept in registers.
    uint64_t repeated[3] = {};
    uint8_t lastIndex = 0;
    size_t i = 0;
    while (i < n) {
        if (i > 0 && n - i >= kStep) {
            uint64_t next[3];
            std::memcpy(next, in, sizeof next);
            if (((next[0] ^ repeated[0]) | (next[1] ^ repeated[1]) | (next[2] ^ repeated[2])) == 0) {
                std::memset(index + i, lastIndex, kStep);
                i += kStep;
                in += 3 * kStep;
                continue;
            }
        }
        // A stretch of single lookups, then the run test again from the stretch's last colour.
        const size_t stop = std::min(n, i + kStep);
        uint32_t key = 0;
        for (; i < stop; i++, in += 3) {
            key = i + 1 < n ? keyOfFollowed(in) : keyOf(in);
            uint32_t k = indexOf[key];
            if (k == 0) [[unlikely]] {
                if (palette_.size() == limit_) {
                    indexed = i;
                    return false;
                }
                palette_.push_back({in[0], in[1], in[2]});
                k = static_cast<uint32_t>(palette_.size());
                indexOf[key] = static_cast<uint16_t>(k);
            }
            index[i] = static_cast<uint8_t>(k - 1);
        }
        lastIndex = index[i - 1];
        repeatColour(key, repeated);
    }
    indexed = n;
    return true;
}

namespace {

std::optional<Picture> countRgb(const Picture& picture, uint32_t limit) {
    Picture out = picture.shapeAs(PixelKind::Indexed);
    allocatePixels(out);
    size_t indexed = 0;
    const size_t n = size_t{picture.width} * picture.height;
    RgbIndexer indexer(limit);
    if (!indexer.index(picture.pixels, n, out.owned.get(), indexed)) return std::nullopt;
    out.palette = indexer.takePalette();
    return out;
}

// Grey and palette pictures: which of the 256 byte values occur, then one table from each to
// its new index, into a new picture (the picture is only looked at, through a view of its rows).
std::optional<Picture> countBytes(const Picture& picture, uint32_t limit) {
    std::optional<DistinctEntries> entries = distinctEntriesOf(picture, limit);
    if (!entries) return std::nullopt;
    Picture view = picture.shapeAs(picture.kind);
    view.palette = picture.palette;
    view.borrow(picture.pixels);
    useEntries(view, *entries);
    return view;
}

}  // namespace

std::optional<Picture> asDistinctColours(const Picture& picture, uint32_t limit) {
    if (limit > kLargestPalette) limit = kLargestPalette;
    return picture.kind == PixelKind::Rgb ? countRgb(picture, limit) : countBytes(picture, limit);
}

bool toDistinctColoursInPlace(Picture& picture, uint32_t limit) {
    if (picture.kind != PixelKind::Rgb || !picture.owned || picture.pixels != picture.owned.get()) return false;
    if (limit > kLargestPalette) limit = kLargestPalette;
    uint8_t* bytes = picture.owned.get();
    const size_t n = size_t{picture.width} * picture.height;
    RgbIndexer indexer(limit);
    size_t indexed = 0;
    const bool fits = indexer.index(bytes, n, bytes, indexed);
    std::vector<Colour> palette = indexer.takePalette();
    if (!fits) {
        // Too many colours: the pixels already indexed get their colours back, last first, so
        // each index is read before a colour is written over it.
        for (size_t i = indexed; i-- > 0;) {
            const Colour c = palette[bytes[i]];
            bytes[3 * i] = c.red;
            bytes[3 * i + 1] = c.green;
            bytes[3 * i + 2] = c.blue;
        }
        return false;
    }
    picture.kind = PixelKind::Indexed;
    picture.palette = std::move(palette);
    return true;
}

std::optional<DistinctEntries> distinctEntries(const UsedValues& used, const Picture& shape, uint32_t limit) {
    if (limit > kLargestPalette) limit = kLargestPalette;
    DistinctEntries e;
    e.unchanged = shape.kind == PixelKind::Indexed;
    for (uint32_t v = 0; v < 256; v++) {
        if (!used[v]) continue;
        Colour c{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        if (shape.kind == PixelKind::Indexed) c = v < shape.palette.size() ? shape.palette[v] : Colour{};
        size_t k = 0;
        while (k < e.palette.size() && !(e.palette[k] == c)) k++;
        if (k == e.palette.size()) {
            if (k == limit) return std::nullopt;
            e.palette.push_back(c);
        }
        e.remap[v] = static_cast<uint8_t>(k);
        if (k != v) e.unchanged = false;
    }
    e.unchanged = e.unchanged && e.palette == shape.palette;
    return e;
}

std::optional<DistinctEntries> distinctEntriesOf(const Picture& picture, uint32_t limit) {
    UsedValues used{};
    const uint8_t* in = picture.pixels;
    for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) used[in[i]] = true;
    return distinctEntries(used, picture, limit);
}

void useEntries(Picture& picture, const DistinctEntries& entries) {
    if (!picture.owned || picture.pixels != picture.owned.get()) {
        Picture out = picture.shapeAs(PixelKind::Indexed);
        allocatePixels(out);
        const uint8_t* in = picture.pixels;
        uint8_t* index = out.owned.get();
        for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) index[i] = entries.remap[in[i]];
        picture = std::move(out);
    } else if (!entries.unchanged) {
        uint8_t* pixels = picture.owned.get();
        for (size_t i = 0, n = picture.pixelBytes(); i < n; i++) pixels[i] = entries.remap[pixels[i]];
    }
    picture.kind = PixelKind::Indexed;
    picture.palette = entries.palette;
}

bool paletteIsGrey(const std::vector<Colour>& palette) {
    for (const Colour& c : palette)
        if (c.red != c.green || c.green != c.blue) return false;
    return true;
}

}  // namespace pcxtool
