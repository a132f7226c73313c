#include "tool/formats/colour_count.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "pcx/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  include <immintrin.h>
#  define PCXTOOL_X86_GATHER 1
#endif

namespace pcxtool {
namespace {

// A colour's key: red, green and blue as the low three bytes of a little-endian word, so that
// where a fourth byte follows the pixel one load and a mask give it.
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

uint32_t keyOf(const Colour& c) { return uint32_t{c.red} | uint32_t{c.green} << 8 | uint32_t{c.blue} << 16; }

// The next multiplier to try when two colours want one slot: odd, so it mixes every bit.
uint32_t nextMultiplier(uint32_t m) { return (m * 0x2C1B3C6Du + 0x297A2D39u) | 1u; }

}  // namespace

RgbIndexer::RgbIndexer(uint32_t limit)
    : slots_(new uint32_t[kSlots]), used_(new uint64_t[kSlots / 64]), limit_(std::min(limit, kLargestPalette)) {
    clear();
}

// Every slot empty: holding a key that is not looked for there (0, whose first slot is 0; in slot
// 0 the first key whose first slot is another), so that the pass's one comparison never matches it.
void RgbIndexer::clear() {
    std::fill_n(slots_.get(), kSlots, 0u);
    std::fill_n(used_.get(), kSlots / 64, uint64_t{0});
    uint32_t key = 1;
    while (slotOf(key) == 0) key++;
    slots_[0] = key;
}

void RgbIndexer::put(uint32_t key, uint32_t index) {
    uint32_t s = slotOf(key);
    while (used(s)) s = (s + 1) & (kSlots - 1);
    slots_[s] = key | index << 24;
    used_[s / 64] |= uint64_t{1} << (s % 64);
}

// The slot of a colour not in its first slot: found further on, or added (false when it would be
// one past the limit). A colour that finds its first slot taken has the table built again with
// another multiplier, so that every colour sits in its first slot and the pass's one comparison
// finds it; after kRebuilds tries colours are left further on, found by this slower way.
bool RgbIndexer::findOrAdd(uint32_t key, uint32_t& slot) {
    uint32_t s = slotOf(key);
    for (; used(s); s = (s + 1) & (kSlots - 1))
        if ((slots_[s] & 0xFFFFFFu) == key) {
            slot = s;
            return true;
        }
    if (palette_.size() == limit_) return false;
    const bool first = s == slotOf(key);
    put(key, static_cast<uint32_t>(palette_.size()));
    palette_.push_back({static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16)});
    if (!first)
        while (rebuilds_ < kRebuilds && !rebuilt()) {
        }
    for (s = slotOf(key); (slots_[s] & 0xFFFFFFu) != key || !used(s);) s = (s + 1) & (kSlots - 1);
    slot = s;
    return true;
}

// Every colour met put in the table again with the next multiplier; false when two of them share
// a first slot (the table is then filled all the same, the later ones further on).
bool RgbIndexer::rebuilt() {
    rebuilds_++;
    multiplier_ = nextMultiplier(multiplier_);
    clear();
    bool apart = true;
    for (size_t k = 0; k < palette_.size(); k++) {
        const uint32_t key = keyOf(palette_[k]);
        if (used(slotOf(key))) apart = false;
        put(key, static_cast<uint32_t>(k));
    }
    return apart;
}

// One pass that looks each pixel's colour up and writes its index to `index`, giving up at the
// first colour past the limit (false). Eight pixels of the colour just seen are taken at once by
// one comparison with that colour repeated (flat areas); any other pixel is one multiply and one
// comparison with the colour and index its slot holds, a branch taken only for a new colour: 64 K
// slots for at most 256 colours, which touch no more of the caches than those colours' lines (a
// table of every 24-bit colour, 32 MB, took 4.5 ns a pixel on a 256-colour photo, missing the
// caches and the TLB on most lookups; a small table with probing took 7, its probes mispredicted).
// `index` may be the RGB bytes themselves: pixel i's index lands at byte i, which the pass has
// always read already (it reads byte 3i and on).
bool RgbIndexer::indexPlain(const uint8_t* in, size_t n, uint8_t* index, size_t& indexed) {
    constexpr size_t kStep = 8;
    // The last colour looked up, kStep times over (24 bytes), as three words kept in registers.
    uint64_t repeated[3] = {};
    const uint32_t* slots = slots_.get();
    uint32_t multiplier = multiplier_;
    size_t i = 0;
    while (i < n) {
        if (i > 0 && n - i >= kStep) {
            uint64_t next[3];
            std::memcpy(next, in, sizeof next);
            if (((next[0] ^ repeated[0]) | (next[1] ^ repeated[1]) | (next[2] ^ repeated[2])) == 0) {
                std::memset(index + i, index[i - 1], kStep);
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
            uint32_t slot = (key * multiplier) >> (32 - kSlotBits);
            if ((slots[slot] & 0xFFFFFFu) != key) [[unlikely]] {
                if (!findOrAdd(key, slot)) {
                    indexed = i;
                    return false;
                }
                multiplier = multiplier_;
            }
            index[i] = static_cast<uint8_t>(slots[slot] >> 24);
        }
        repeatColour(key, repeated);
    }
    indexed = n;
    return true;
}

#ifdef PCXTOOL_X86_GATHER
namespace {

// Sixteen pixels' 48 bytes spread to sixteen 32-bit keys: byte 4p + c of the keys is byte 3p + c
// of the pixels for c < 3; the fourth byte of each key is zeroed by kKeyBytes.
struct KeySpread {
    alignas(64) uint8_t bytes[64];
};
constexpr KeySpread kKeySpread = [] {
    KeySpread k{};
    for (unsigned p = 0; p < 16; p++)
        for (unsigned c = 0; c < 3; c++) k.bytes[4 * p + c] = static_cast<uint8_t>(3 * p + c);
    return k;
}();
constexpr __mmask64 kKeyBytes = 0x7777777777777777u;
constexpr __mmask16 kAll = 0xFFFF;
constexpr size_t kGatherStep = 16;
constexpr size_t kGatherLoad = 22;  // pixels that must remain for the step's 64-byte load

}  // namespace

// Sixteen pixels a step with AVX-512: their keys, first slots and one gather of those slots; a step
// whose sixteen colours all sit in their first slots stores their indices at once, and any other
// step (a new colour) is taken by indexPlain. On a 256-colour photo this is 0.35 ns a pixel, the
// plain pass 0.9.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool RgbIndexer::indexGathered(const uint8_t* in, size_t n,
                                                                                       uint8_t* index,
                                                                                       size_t& indexed) {
    const __m512i spread = _mm512_load_si512(kKeySpread.bytes);
    const __m512i low24 = _mm512_set1_epi32(0xFFFFFF);
    const int* slots = reinterpret_cast<const int*>(slots_.get());
    __m512i multiplier = _mm512_set1_epi32(static_cast<int>(multiplier_));
    const __m512i lastLane = _mm512_set1_epi32(kGatherStep - 1);
    // The last pixel's key and slot, sixteen times over: a step of that colour alone (flat areas)
    // needs no gather. No key is all ones.
    __m512i lastKeys = _mm512_set1_epi32(-1), lastEntries = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + kGatherLoad <= n; i += kGatherStep) {
        const __m512i keys = _mm512_maskz_permutexvar_epi8(kKeyBytes, spread, _mm512_loadu_si512(in + 3 * i));
        // Masked forms throughout, as GCC 12's plain ones read an undefined vector (a false warning).
        if (_mm512_cmpeq_epi32_mask(keys, lastKeys) == kAll) {
            _mm512_mask_cvtepi32_storeu_epi8(index + i, kAll, _mm512_maskz_srli_epi32(kAll, lastEntries, 24));
            continue;
        }
        const __m512i first = _mm512_maskz_srli_epi32(kAll, _mm512_mullo_epi32(keys, multiplier), 32 - kSlotBits);
        const __m512i entries = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kAll, first, slots, 4);
        if (_mm512_cmpeq_epi32_mask(_mm512_and_si512(entries, low24), keys) == kAll) {
            _mm512_mask_cvtepi32_storeu_epi8(index + i, kAll, _mm512_maskz_srli_epi32(kAll, entries, 24));
            lastKeys = _mm512_maskz_permutexvar_epi32(kAll, lastLane, keys);
            lastEntries = _mm512_maskz_permutexvar_epi32(kAll, lastLane, entries);
            continue;
        }
        lastKeys = _mm512_set1_epi32(-1);
        size_t done = 0;
        if (!indexPlain(in + 3 * i, kGatherStep, index + i, done)) {
            indexed = i + done;
            return false;
        }
        multiplier = _mm512_set1_epi32(static_cast<int>(multiplier_));  // the table may have been built again
    }
    size_t done = 0;
    const bool fits = indexPlain(in + 3 * i, n - i, index + i, done);
    indexed = i + done;
    return fits;
}
#endif

bool RgbIndexer::index(const uint8_t* in, size_t n, uint8_t* index, size_t& indexed) {
#ifdef PCXTOOL_X86_GATHER
    if (pcx::processorFeatures().avx512) return indexGathered(in, n, index, indexed);
#endif
    return indexPlain(in, n, index, indexed);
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
