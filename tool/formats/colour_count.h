// The distinct colours of a picture, counted so that an image of few colours can be written as a
// palette image holding exactly those colours.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tool/formats/picture.h"

namespace pcxtool {

// The largest palette a PCX file holds.
constexpr uint32_t kLargestPalette = 256;

// The distinct colours of RGB pixels, each given an index in the order it is first met, up to a
// limit (at most kLargestPalette); pixels may come in several calls, a band at a time.
class RgbIndexer {
public:
    explicit RgbIndexer(uint32_t limit);
    RgbIndexer(const RgbIndexer&) = delete;
    RgbIndexer& operator=(const RgbIndexer&) = delete;

    // Writes the index of each of n pixels (3 bytes each) to `index`, which may be the RGB bytes
    // themselves; false at the first colour past the limit, with `indexed` the pixels done.
    bool index(const uint8_t* rgb, size_t n, uint8_t* index, size_t& indexed);
    // The colours met so far, by index.
    const std::vector<Colour>& palette() const { return palette_; }
    std::vector<Colour> takePalette() { return std::move(palette_); }

private:
    static constexpr unsigned kSlotBits = 16;  // 64 K slots: 256 colours seldom share a first slot
    static constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
    static constexpr uint32_t kNoKey = 0xFFFFFFFFu;  // an empty slot: no 24-bit key is this
    static constexpr unsigned kRebuilds = 16;        // multipliers tried before colours share slots

    uint32_t slotOf(uint32_t key) const { return (key * multiplier_) >> (32 - kSlotBits); }
    bool used(uint32_t slot) const { return (used_[slot / 64] >> (slot % 64) & 1) != 0; }
    void clear();
    void put(uint32_t key, uint32_t index);
    bool findOrAdd(uint32_t key, uint32_t& slot);
    bool indexPlain(const uint8_t* rgb, size_t n, uint8_t* index, size_t& indexed);
    bool indexGathered(const uint8_t* rgb, size_t n, uint8_t* index, size_t& indexed);
    bool rebuilt();

    std::unique_ptr<uint32_t[]> slots_;  // each slot's colour (red, green, blue from the low byte), index in the top byte
    std::unique_ptr<uint64_t[]> used_;   // which slots hold a colour, a bit each
    uint32_t multiplier_ = 0x9E3779B1u;   // a key's first slot: the top bits of key times this
    unsigned rebuilds_ = 0;
    std::vector<Colour> palette_;
    uint32_t limit_;
};

// The picture as a palette image of its distinct colours when it has at most `limit` of them
// (limit <= kLargestPalette), else nothing; counting stops at the first colour past the limit.
// RGB colours are listed in the order they first appear, grey levels from dark to light, and a
// palette image keeps the order of the entries it uses (an index past its palette is black).
std::optional<Picture> asDistinctColours(const Picture& picture, uint32_t limit);

// The same for an RGB picture that owns its pixels, converted where it is (the RGB bytes become
// the indices, so no second image is held): true when it had at most `limit` colours and is now
// a palette image; false, with the picture as it was, otherwise (or when it borrows its pixels).
bool toDistinctColoursInPlace(Picture& picture, uint32_t limit);

// Which of the 256 byte values the pixels of a grey or palette picture take.
using UsedValues = std::array<bool, 256>;

// A grey or palette picture's distinct colours, from the values its pixels take: the palette of
// those colours in the order of the first value that has each, and each value's new index.
struct DistinctEntries {
    std::vector<Colour> palette;
    std::array<uint8_t, 256> remap{};
    bool unchanged = false;  // every value used keeps its index, and the palette is the picture's own
};

// The entries of asDistinctColours for a picture of this kind and palette whose pixels take the
// values `used`; nothing when they are more than `limit` colours.
std::optional<DistinctEntries> distinctEntries(const UsedValues& used, const Picture& shape, uint32_t limit);

// The same for a grey or palette picture, from one pass over its pixels.
std::optional<DistinctEntries> distinctEntriesOf(const Picture& picture, uint32_t limit);

// Makes a grey or palette picture the palette image of those entries (from distinctEntriesOf):
// where it is when it owns its pixels, so no second image is held; else into pixels of its own.
void useEntries(Picture& picture, const DistinctEntries& entries);

// True when every entry of the palette is a grey level (red, green and blue equal).
bool paletteIsGrey(const std::vector<Colour>& palette);

}  // namespace pcxtool
