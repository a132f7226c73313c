// Fuzz target: pcxtool's readers of encode inputs (PNG through libspng, PBM, PGM, PPM and PAM),
// through decodeInputPicture, the function `pcxtool encode` reads its input with.
//  - Any bytes either give a picture or a ToolError; nothing else may escape (std::bad_alloc or
//    std::length_error would mean a size went unchecked) and no memory error may happen.
//  - A picture has the sides the plug-in writes (1 to 65536), every pixel byte readable, indices
//    and colours within the picture's kind, and its memory within what the input could hold.
//  - Memory stays bounded by the input: run with -malloc_limit_mb (the CI stage and README do), so
//    an allocation sized by a header alone is a finding.
//
//  - The readers that take an input a band of rows at a time agree with it: a palette PNG through
//    PngBands gives the same indices and palette (through a remap of every index for inputs of
//    odd length), its count of the indices used (without checksums) the values the picture's
//    pixels take, and a raw netpbm file's rows as rawPnmRows locates them are the picture's (bits
//    spread to one byte a pixel for PBM).
//  - Standard input is read no further than rawPnmLength gives from the first 4 KiB: a raw netpbm
//    file that decodes gives the same picture from those bytes alone.
//
//  - A PCX file (its first byte 0x0A chooses this) of a layout the plug-in declines goes through
//    pcxtool's own reader of those layouts (decodeDeclinedLayout) into a sink that checks its
//    bands: in order, within the picture, indices within the palette (4 or 8 entries), as many
//    complete rows as the picture has at most; a refusal is a ToolError. The sink takes the
//    pixels for inputs of odd length and none (as --to null) for the others.
//
// Input: the file itself (no option bytes), so any PNG, netpbm or PCX file is a seed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "pcx/header.h"
#include "tool/formats/declined_layouts.h"
#include "tool/formats/header_facts.h"
#include "tool/formats/input_picture.h"
#include "tool/formats/pixel_order.h"
#include "tool/formats/png_io.h"
#include "tool/formats/pnm_io.h"

namespace {

using fuzzhost::fail;

void checkPicture(const pcxtool::Picture& p, std::span<const uint8_t> input) {
    if (p.width == 0 || p.height == 0 || p.width > pcxtool::kLargestSide || p.height > pcxtool::kLargestSide)
        fail("a picture of a size the plug-in cannot write");
    if (!p.pixels) fail("a picture without pixels");
    if (p.owned && p.owned.get() != p.pixels) fail("owned pixels not the picture's pixels");
    if (!p.owned) {
        const auto at = reinterpret_cast<uintptr_t>(p.pixels), start = reinterpret_cast<uintptr_t>(input.data());
        if (at < start || at - start > input.size() || p.pixelBytes() > input.size() - (at - start))
            fail("borrowed pixels beyond the input");
    }
    if (p.kind == pcxtool::PixelKind::Indexed && p.palette.size() > 256) fail("a palette of more than 256 colours");
    // Every byte is read, so AddressSanitizer sees a picture shorter than its rows.
    volatile uint8_t sink = 0;
    uint8_t folded = 0;
    for (size_t k = 0; k < p.pixelBytes(); k++) folded ^= p.pixels[k];
    sink = folded;
    (void)sink;
}

// PngBands over the same bytes, held whole: a ToolError only where the whole picture also had one,
// else the same palette and rows.
void checkPngBands(std::span<const uint8_t> input, const pcxtool::Picture* whole) {
    pcxtool::Warnings warnings;
    std::unique_ptr<pcxtool::PngBands> bands = pcxtool::PngBands::open(-1, input.size(), input, warnings);
    if (!bands) return;
    const pcxtool::Picture& shape = bands->shape();
    std::array<uint8_t, 256> remap;
    for (uint32_t v = 0; v < 256; v++) remap[v] = static_cast<uint8_t>(input.size() % 2 ? v * 37 + 5 : v);
    if (input.size() % 2) bands->remapIndices(remap);
    std::vector<uint8_t> band(shape.rowBytes() * 3), expected(band.size());
    try {
        for (uint32_t y = 0; y < shape.height; y += 3) {
            const uint32_t n = std::min<uint32_t>(3, shape.height - y);
            bands->rows(band.data(), n);
            if (!whole) continue;
            for (size_t k = 0; k < n * shape.rowBytes(); k++) expected[k] = remap[whole->row(y)[k]];
            if (std::memcmp(band.data(), expected.data(), n * shape.rowBytes()) != 0)
                fail("PngBands rows differ from the whole picture's");
        }
    } catch (const pcxtool::ToolError&) {
        if (whole) fail("PngBands refused rows the whole picture decoded");
        return;
    }
    if (whole && (whole->kind != shape.kind || whole->palette != shape.palette || whole->width != shape.width ||
                  whole->height != shape.height))
        fail("PngBands shape differs from the whole picture's");
}

// markIndices over the rows of a PngBands that reads no checksums marks exactly the values of
// the pixels of the whole picture, which read them.
void checkIndexCount(std::span<const uint8_t> input, const pcxtool::Picture& whole) {
    pcxtool::Warnings warnings;
    std::unique_ptr<pcxtool::PngBands> bands =
        pcxtool::PngBands::open(-1, input.size(), input, warnings, pcxtool::PngBands::Checksums::Unchecked);
    if (!bands) return;
    std::array<bool, 256> used{}, expected{};
    for (uint32_t y = 0; y < whole.height; y += 5) bands->markIndices(used, std::min<uint32_t>(5, whole.height - y));
    for (size_t k = 0; k < whole.pixelBytes(); k++) expected[whole.pixels[k]] = true;
    if (used != expected) fail("markIndices marked other values than the picture's pixels take");
}

// Where rawPnmRows says a raw netpbm file's rows are, they are the whole picture's rows.
void checkRawPnmRows(std::span<const uint8_t> input, const pcxtool::Picture& whole) {
    const std::optional<pcxtool::RawPnmRows> rows = pcxtool::rawPnmRows(input);
    if (!rows || input.size() - rows->dataOffset < rows->dataBytes()) return;
    if (rows->width != whole.width || rows->height != whole.height) fail("rawPnmRows of another size");
    std::vector<uint8_t> spread(whole.width);
    for (uint32_t y = 0; y < rows->height; y++) {
        const uint8_t* stored = input.data() + rows->dataOffset + size_t{y} * rows->rowBytes;
        if (rows->magic == '4') {
            pcxtool::spreadBitmapRow(stored, rows->width, spread.data());
            stored = spread.data();
        }
        if (std::memcmp(stored, whole.row(y), whole.rowBytes()) != 0) fail("rawPnmRows rows differ");
    }
}

// Checks every band pcxtool's reader of the declined layouts hands over.
class CheckingSink : public pcxtool::RowSink {
public:
    explicit CheckingSink(bool takesPixels) : takesPixels_(takesPixels) {}
    void begin(const pcxtool::Picture& shape) override {
        if (begun_) fail("begin twice");
        begun_ = true;
        shape_ = shape.shapeAs(shape.kind);
        palette_ = shape.palette.size();
        const bool indexed = shape.kind == pcxtool::PixelKind::Indexed;
        if (indexed ? palette_ != 4 && palette_ != 8 : shape.kind != pcxtool::PixelKind::Rgba || palette_ != 0)
            fail("a declined layout delivered as neither 4 or 8 colours nor RGBA");
        if (shape.width == 0 || shape.height == 0) fail("a picture with no pixels reached the sink");
    }
    uint8_t* band(uint32_t first, uint32_t count) override {
        if (!begun_ || first != next_ || count == 0 || count > shape_.height - first) fail("a band out of order");
        if (!takesPixels_) return nullptr;
        rows_.assign(shape_.rowBytes() * count, 0xA5);
        return rows_.data();
    }
    void bandDone(uint32_t first, uint32_t count) override {
        if (first != next_ || (takesPixels_ && rows_.size() != shape_.rowBytes() * count)) fail("bandDone of another band");
        if (takesPixels_ && shape_.kind == pcxtool::PixelKind::Indexed)
            for (uint8_t v : rows_)
                if (v >= palette_) fail("an index past the palette");
        next_ += count;
    }
    uint32_t height() const { return shape_.height; }
    uint32_t rowsDone() const { return next_; }

private:
    bool takesPixels_, begun_ = false;
    pcxtool::Picture shape_;
    size_t palette_ = 0;
    uint32_t next_ = 0;
    std::vector<uint8_t> rows_;
};

// Pictures above this many bytes are not decoded: each row costs its width whatever the input
// holds, and rows past the input's end are still delivered (as 0).
constexpr uint64_t kLargestDeclinedPicture = uint64_t{1} << 22;

void checkDeclinedLayout(std::span<const uint8_t> input) {
    const pcxtool::HeaderFacts facts = pcxtool::headerFactsOf(input.data(), input.size());
    if (!pcxtool::readsDeclinedLayout(facts)) return;
    const uint64_t channels = facts.planes == 4 ? 4 : 1;
    if (static_cast<uint64_t>(facts.width) * static_cast<uint64_t>(facts.height) * channels > kLargestDeclinedPicture) return;
    fuzzhost::Stream stream(input.data(), input.size(), fuzzhost::ReadPlan{});
    CheckingSink sink(input.size() % 2 == 1);
    uint32_t complete = 0;
    try {
        complete = pcxtool::decodeDeclinedLayout(*stream.host(), facts, sink);
    } catch (const pcxtool::ToolError&) {
        return;  // a picture the tool does not hold, or one with no pixels
    }
    if (sink.rowsDone() != sink.height() || complete > sink.height()) fail("rows missing or counted twice");
    if (pcxtool::inspectDeclinedLayout(*stream.host(), facts).width != static_cast<uint32_t>(facts.width))
        fail("info of another width");
}

// A raw netpbm file that decodes, cut where rawPnmLength says its picture ends, decodes the same.
void checkRawPnmLength(std::span<const uint8_t> input, const pcxtool::Picture& whole) {
    constexpr size_t kHeaderWindow = size_t{1} << 12;  // what standard input's reader looks at
    const std::optional<uint64_t> length = pcxtool::rawPnmLength(input.first(std::min(input.size(), kHeaderWindow)));
    if (!length) return;
    if (*length > input.size()) fail("rawPnmLength past the data of a file that decodes");
    pcxtool::Warnings warnings;
    pcxtool::Picture cut;
    try {
        cut = pcxtool::decodeInputPicture(input.first(static_cast<size_t>(*length)), warnings);
    } catch (const pcxtool::ToolError&) {
        fail("a raw netpbm file cut at rawPnmLength is refused");
    }
    if (cut.width != whole.width || cut.height != whole.height || cut.kind != whole.kind ||
        std::memcmp(cut.pixels, whole.pixels, whole.pixelBytes()) != 0)
        fail("a raw netpbm file cut at rawPnmLength gives another picture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtool::Warnings warnings;
    const std::span<const uint8_t> input(data, size);
    if (size > 0 && data[0] == pcx::kManufacturer) {
        checkDeclinedLayout(input);
        return 0;
    }
    std::optional<pcxtool::Picture> picture;
    try {
        picture = pcxtool::decodeInputPicture(input, warnings);
        checkPicture(*picture, input);
    } catch (const pcxtool::ToolError&) {
        // A refusal is a sound answer to any input.
    }
    if (pcxtool::looksLikePng(input)) {
        try {
            checkPngBands(input, picture ? &*picture : nullptr);
            if (picture && picture->kind == pcxtool::PixelKind::Indexed) checkIndexCount(input, *picture);
        } catch (const pcxtool::ToolError&) {
            if (picture) fail("PngBands refused a PNG the whole picture decoded");
        }
    } else if (picture) {
        checkRawPnmRows(input, *picture);
        checkRawPnmLength(input, *picture);
    }
    return 0;
}
