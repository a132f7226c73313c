/*
 * Reads the PCX layouts listed in a small table from a host stream, either to report what the
 * header says or to decode the rows into a sink. Both ways build a reader, which parses the
 * header, fixes the picture's shape and picks one function to expand scanlines and one to unpack
 * them. Decoding then asks the reader for a band of rows at a time; each scanline is expanded from
 * a block of file bytes and unpacked into the sink's buffer. The reader goes on from the stream's
 * own position, so nothing else may move the stream between bands.
 */
#include "tool/formats/declined_layouts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pcx/header.h"
#include "pcx/kernels.h"
#include "pcx/read_plan.h"
#include "pcx/unpack.h"

namespace pcxtool {
namespace {

constexpr uint32_t kRowsPerBand = 64;
constexpr size_t kBandBytes = size_t{1} << 18;
constexpr size_t kReadBlockBytes = size_t{1} << 16;
constexpr size_t kLineSlack = 32;  // unpackers may read a little past the scanline
constexpr uint32_t kAlphaPlanes = 4;
constexpr uint32_t kRgbaDepth = 32;
constexpr uint32_t kIndexDepth = 8;

struct DeclinedLayout {
    uint32_t bitsPerPixel, planes;
    bool alpha;  // 8 bits x 4 planes: red, green, blue, alpha; else indices into the header's colour map
};
constexpr DeclinedLayout kDeclinedLayouts[] = {
    {.bitsPerPixel = 2, .planes = 1, .alpha = false},
    {.bitsPerPixel = 1, .planes = 2, .alpha = false},
    {.bitsPerPixel = 1, .planes = 3, .alpha = false},
    {.bitsPerPixel = 8, .planes = kAlphaPlanes, .alpha = true},
};

const DeclinedLayout* declinedLayoutOf(uint32_t bitsPerPixel, uint32_t planes) {
    for (const DeclinedLayout& l : kDeclinedLayouts)
        if (l.bitsPerPixel == bitsPerPixel && l.planes == planes) return &l;
    return nullptr;
}

// The file's header, what pcxtool delivers of it, and its scanlines read through the stream in
// blocks and expanded and unpacked one at a time.
class DeclinedLayoutReader {
public:
    // Throws ToolError for a short header, a layout not in the table or a negative size, so
    // layout_ is never null in a reader that was built.
    explicit DeclinedLayoutReader(HostStream& stream) : stream_(stream) {
        uint8_t bytes[pcx::kHeaderSize] = {};
        stream_.seek(&stream_, 0, SeekFromStart);
        size_t got = 0;
        // A read may give fewer bytes than asked for, so it is repeated until the header is whole
        // or the stream gives no more.
        while (got < sizeof bytes) {
            const int32_t n = stream_.read(&stream_, bytes + got, static_cast<int32_t>(sizeof bytes - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const pcx::Header h = pcx::parseHeader(bytes);
        layout_ = declinedLayoutOf(h.bitsPerPixel, h.nPlanes);
        if (got < sizeof bytes || layout_ == nullptr || pcx::headerWidth(h) < 0 || pcx::headerHeight(h) < 0)
            throw ToolError("the header is not one pcxtool reads itself");
        header_ = h;
        shape_.kind = layout_->alpha ? PixelKind::Rgba : PixelKind::Indexed;
        shape_.width = static_cast<uint32_t>(pcx::headerWidth(h));
        shape_.height = static_cast<uint32_t>(pcx::headerHeight(h));
        shape_.xdpi = h.hDpi;
        shape_.ydpi = h.vDpi;
        if (!layout_->alpha) {
            // One entry for each value a pixel can take: 1 bit x 3 planes gives 1 << 3 = 8
            // colours, the first 24 bytes of the colour map.
            const uint32_t entries = 1u << (h.bitsPerPixel * h.nPlanes);
            for (uint32_t k = 0; k < entries; k++)
                shape_.palette.push_back({h.colormap[3 * k], h.colormap[3 * k + 1], h.colormap[3 * k + 2]});
        }
        scanline_ = {h.bitsPerPixel, h.nPlanes, h.bytesPerLine, shape_.width};
        lineBytes_ = uint32_t{h.bytesPerLine} * h.nPlanes;  // at most 65535 x 4
        // The plug-in's own choice of expander for this processor (Encoding 0: the bytes themselves).
        expand_ = h.encoding == pcx::kEncodingRaw ? &pcx::copyPlainBytes
                                                 : pcx::chooseKernels(pcx::processorFeatures()).expandCodes;
        unpack_ = layout_->alpha ? &pcx::unpackRgba32 : &pcx::unpackGeneralPlanes;
    }

    const Picture& shape() const { return shape_; }
    const pcx::Header& header() const { return header_; }
    bool alpha() const { return layout_->alpha; }
    uint32_t lineBytes() const { return lineBytes_; }

    // The next count rows into rows (shape().rowBytes() each); returns those decoded completely
    // from file data. Once the stream runs dry the rest of the scanline and every later row are 0.
    uint32_t rows(uint8_t* rows, uint32_t count) {
        // Done at the first call only, so a reader built just for its header allocates no buffers;
        // later calls go on where the last one stopped.
        if (!line_) {
            line_.reset(new uint8_t[lineBytes_ + kLineSlack]());
            block_.reset(new uint8_t[kReadBlockBytes]);
            stream_.seek(&stream_, static_cast<int32_t>(pcx::kHeaderSize), SeekFromStart);
        }
        uint32_t complete = 0;
        for (uint32_t r = 0; r < count; r++) {
            // A scanline cut short is still unpacked, with zeros for its missing part, but is not
            // counted.
            if (expandScanline()) complete++;
            unpack_(scanline_, line_.get(), rows + r * shape_.rowBytes());
        }
        return complete;
    }

private:
    bool refill() {
        if (ended_) return false;
        const int32_t n = stream_.read(&stream_, block_.get(), static_cast<int32_t>(kReadBlockBytes));
        blockPos_ = 0;
        // Capped at the block's size, so blockFill_ never passes the end of block_ whatever count
        // the stream returns.
        blockFill_ = n > 0 ? std::min(static_cast<size_t>(n), kReadBlockBytes) : 0;
        ended_ = n <= 0;
        return !ended_;
    }
    bool expandScanline() {
        // New for each scanline but kept across refills, so a scanline that spans two blocks goes
        // on at the byte where the first block left it.
        pcx::ExpandState state;
        while (state.produced < lineBytes_) {
            if (blockPos_ >= blockFill_ && !refill()) {
                std::memset(line_.get() + state.produced, 0, lineBytes_ - state.produced);
                return false;
            }
            // The expander returns how many file bytes it used; what is left in the block belongs
            // to the next scanline.
            blockPos_ += expand_(line_.get(), lineBytes_, state, block_.get() + blockPos_, blockFill_ - blockPos_);
        }
        return true;
    }

    // Held by reference: the stream must outlive the reader.
    HostStream& stream_;
    const DeclinedLayout* layout_ = nullptr;
    pcx::Header header_{};
    Picture shape_;
    pcx::ScanlineShape scanline_{};
    uint32_t lineBytes_ = 0;
    pcx::ExpandFn expand_ = nullptr;
    pcx::UnpackFn unpack_ = nullptr;
    std::unique_ptr<uint8_t[]> line_, block_;
    // The bytes of block_ from blockPos_ up to blockFill_ are read but not yet expanded.
    size_t blockPos_ = 0, blockFill_ = 0;
    bool ended_ = false;
};

}  // namespace

std::string layoutWords(uint32_t bits, uint32_t planes) {
    return std::to_string(bits) + (bits == 1 ? " bit x " : " bits x ") + std::to_string(planes) +
           (planes == 1 ? " plane" : " planes");
}

// Makes the same tests as the reader's constructor, on facts already gathered, so a caller can ask
// first instead of catching its ToolError.
bool readsDeclinedLayout(const HeaderFacts& h) {
    return h.complete && h.width >= 0 && h.height >= 0 && declinedLayoutOf(h.bitsPerPixel, h.planes) != nullptr;
}

PcxReport inspectDeclinedLayout(HostStream& stream, const HeaderFacts& header) {
    const DeclinedLayoutReader reader(stream);
    const Picture& p = reader.shape();
    PcxReport report;
    report.width = p.width;
    report.height = p.height;
    report.alpha = reader.alpha();
    // Describes the picture as delivered, not as stored: a file of 1 bit x 3 planes is reported
    // with depth 8 and 8 palette entries.
    report.depth = reader.alpha() ? kRgbaDepth : kIndexDepth;
    report.colorType = reader.alpha() ? ColorRgb : ColorIndexed;
    report.paletteCount = static_cast<uint32_t>(p.palette.size());
    report.palette = p.palette;
    report.xdpi = p.xdpi;
    report.ydpi = p.ydpi;
    report.lineBytes = reader.lineBytes();
    report.header = header;
    report.header.paletteMissing = false;  // a concern of 8 bits x 1 plane only
    report.readByTool = "the plug-in declines " + layoutWords(header.bitsPerPixel, header.planes);
    return report;
}

uint32_t decodeDeclinedLayout(HostStream& stream, const HeaderFacts& header, RowSink& sink) {
    DeclinedLayoutReader reader(stream);
    const Picture& p = reader.shape();
    checkDecodedShape(p);
    const size_t rowBytes = p.rowBytes();
    // As many rows as fit in kBandBytes, but at least one and at most kRowsPerBand or the height:
    // rows of 8000 bytes give 262144 / 8000 = 32. Neither rowBytes, the divisor, nor the height,
    // part of the upper bound, may be 0 here.
    const uint32_t band = static_cast<uint32_t>(
        std::clamp<size_t>(kBandBytes / rowBytes, 1, std::min<uint32_t>(kRowsPerBand, p.height)));
    HeaderFacts facts = header;
    facts.paletteMissing = false;  // a concern of 8 bits x 1 plane only
    sink.opened(facts);
    sink.begin(p);
    std::vector<uint8_t> unseen;  // rows for a sink that does not look at pixels: still decoded, to count them
    uint32_t rowsDecoded = 0;
    for (uint32_t y = 0; y < p.height; y += band) {
        // The last band may be shorter: 100 rows in bands of 32 end with one of 4.
        const uint32_t n = std::min(band, p.height - y);
        uint8_t* to = sink.band(y, n);
        if (!to) {
            // Sized for a full band, so the shorter last one fits too.
            unseen.resize(rowBytes * band);
            to = unseen.data();
        }
        // Every band is delivered even after the file runs out, so only this count tells the
        // caller that rows are missing.
        rowsDecoded += reader.rows(to, n);
        sink.bandDone(y, n);
    }
    return rowsDecoded;
}

}  // namespace pcxtool
