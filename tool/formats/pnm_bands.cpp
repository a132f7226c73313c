/*
 * Opens a raw netpbm input, settles which PCX layout it is written in, and serves its rows a band
 * at a time in the form that layout takes. open() checks the header, the request and the length
 * first; arrange() then sets the kind, palette, layout and conversion, scanning the rows where
 * their colours decide. The callback from bands() runs convertedRows(), which fetches through
 * storedRows() and applies the conversion arrange() set. Both passes share the same buffers, so a
 * band's pointer holds only until the next band is asked for, and two threads must not ask at
 * once.
 */
#include "tool/formats/pnm_bands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "tool/files/read_at.h"
#include "tool/formats/pixel_order.h"

namespace pcxtool {
namespace {

// A band is about this many bytes of the larger of its stored and converted rows: small enough
// to stay in the processor's caches between being read, converted and coded.
constexpr size_t kBandBytes = size_t{1} << 18;
// Limits narrow pictures: grey rows of 100 bytes would otherwise give 262144 / 100 = 2621 rows a
// band.
constexpr uint32_t kMostBandRows = 64;

const Colour kBlack{0, 0, 0};
const Colour kWhite{255, 255, 255};

bool isBlackOrWhite(const Colour& c) { return c == kBlack || c == kWhite; }

// Which of the levels 0 and 255 the grey bytes hold; false at the first other level.
bool onlyBlackAndWhite(const uint8_t* grey, size_t n, bool& black, bool& white) {
    // The inner loop only gathers flags, with no branch a compiler would have to keep; the early
    // exit is tested once per 64 bytes.
    constexpr size_t kChunk = 64;
    size_t i = 0;
    for (; i < n; i += kChunk) {
        const size_t stop = std::min(n, i + kChunk);
        uint8_t other = 0, zero = 0, full = 0;
        for (size_t k = i; k < stop; k++) {
            const uint8_t v = grey[k];
            // The sum wraps in 8 bits: 255 becomes 0 and 0 becomes 1, so only the levels 1 to 254
            // give more than 1.
            other |= static_cast<uint8_t>(static_cast<uint8_t>(v + 1) > 1);  // neither 0 nor 255
            zero |= static_cast<uint8_t>(v == 0);
            full |= static_cast<uint8_t>(v == 255);
        }
        if (other) return false;
        // Flags are set here but never cleared, so they add up over the successive bands of
        // arrange()'s scan.
        black = black || zero;
        white = white || full;
    }
    return true;
}

[[noreturn]] void changedWhileRead() { throw ToolError("the file changed while it was read"); }

}  // namespace

std::unique_ptr<PnmBands> PnmBands::open(int fd, std::span<const uint8_t> start, std::span<const uint8_t> held,
                                         LayoutRequest request) {
    const std::optional<RawPnmRows> rows = rawPnmRows(start);
    if (!rows) return nullptr;
    const bool byRequest = request == LayoutRequest::Auto ||
                           (rows->magic != '4' && request == LayoutRequest::Full) ||
                           (rows->magic == '6' && (request == LayoutRequest::Sixteen || request == LayoutRequest::TrueColour));
    if (!byRequest) return nullptr;
    uint64_t size = held.size();
    // Bands are read by offset and the length is checked before any row is read, so a descriptor
    // must be a regular file; a pipe is turned away here.
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        size = static_cast<uint64_t>(st.st_size);
    }
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (size < rows->dataOffset || size - rows->dataOffset < rows->dataBytes()) return nullptr;  // cut short
    std::unique_ptr<PnmBands> bands(new PnmBands(fd, held, *rows));
    bands->arrange(request);
    return bands;
}

PnmBands::PnmBands(int fd, std::span<const uint8_t> held, const RawPnmRows& rows)
    : fd_(fd), held_(held), rows_(rows) {
    // A P4 row grows from an eighth of a byte to a byte per pixel, so the converted width counts.
    // At 8192 pixels, P4 is measured as 8192 bytes and gets 32 rows, P6 as 24576 bytes and gets
    // 10. A row wider than kBandBytes still gets a band of one.
    const size_t widest = std::max(rows_.rowBytes, size_t{rows_.width} * (rows_.magic == '6' ? 3 : 1));
    bandRows_ = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / widest, 1, kMostBandRows));
    if (fd_ >= 0) stored_.reset(new uint8_t[rows_.rowBytes * bandRows_]), storedSize_ = rows_.rowBytes * bandRows_;
    shape_.width = rows_.width;
    shape_.height = rows_.height;
}

PnmBands::~PnmBands() = default;

// Grows the buffer and drops what it held; a smaller need keeps the present one. It relies on
// bandRows_, which the constructor sets before arrange() runs.
void PnmBands::reserveConverted(size_t rowBytes) {
    const size_t bytes = rowBytes * bandRows_;
    if (bytes <= convertedSize_) return;
    converted_.reset(new uint8_t[bytes]);
    convertedSize_ = bytes;
}

void PnmBands::arrange(LayoutRequest request) {
    const size_t width = rows_.width;
    switch (rows_.magic) {
        case '4':
            // netpbm's 1 is black: white, black, which the monochrome layout takes as it is.
            shape_.kind = PixelKind::Indexed;
            shape_.palette = {kWhite, kBlack};
            layout_ = PcxLayout::Mono;
            conversion_ = Conversion::SpreadBits;
            reserveConverted(width);
            return;
        case '5': {
            shape_.kind = PixelKind::Gray;
            layout_ = PcxLayout::Full;
            // For a Full request pair starts false, so no row is scanned and the grey is kept as
            // it is.
            bool black = false, white = false, pair = request == LayoutRequest::Auto;
            for (uint32_t y = 0; pair && y < rows_.height; y += bandRows_) {
                const uint32_t n = std::min(bandRows_, rows_.height - y);
                pair = onlyBlackAndWhite(storedRows(y, n), width * n, black, white);
            }
            // Conversion stays None here: grey rows go out straight from storage and converted_ is
            // never allocated.
            if (!pair) return;
            // Black and white only: the levels' palette from dark to light, the other colour
            // beside a lone one.
            shape_.kind = PixelKind::Indexed;
            if (black) shape_.palette.push_back(kBlack);
            if (white) shape_.palette.push_back(kWhite);
            if (shape_.palette.size() == 1) shape_.palette.push_back(black ? kWhite : kBlack);
            greyIndex_[0] = 0;
            // White comes second when black is present and first when alone. An all-white picture
            // has the palette white, black and maps 255 to 0; one with both has black, white and
            // maps 255 to 1.
            greyIndex_[255] = black ? 1 : 0;
            layout_ = PcxLayout::Mono;
            conversion_ = Conversion::GreyToIndex;
            reserveConverted(width);
            return;
        }
        default: break;
    }
    if (request == LayoutRequest::TrueColour) {  // asked for: no count of the colours
        shape_.kind = PixelKind::Rgb;
        layout_ = PcxLayout::TrueColour;
        conversion_ = Conversion::SwapRedBlue;
        reserveConverted(3 * width);
        return;
    }
    const bool sixteen = request == LayoutRequest::Sixteen;
    indexer_ = std::make_unique<RgbIndexer>(sixteen ? 16 : kLargestPalette);
    // The scan needs somewhere to put its indices, one byte a pixel. They are thrown away, and
    // convertedRows() makes them again band by band.
    reserveConverted(width);
    bool fits = true;
    for (uint32_t y = 0; fits && y < rows_.height; y += bandRows_) {
        const uint32_t n = std::min(bandRows_, rows_.height - y);
        size_t indexed = 0;
        fits = indexer_->index(storedRows(y, n), width * n, converted_.get(), indexed);
    }
    // refuseLayout() throws, so only Auto goes on to true colour, where rows need three bytes a
    // pixel instead of one.
    if (!fits) {
        if (sixteen) refuseLayout("16", "it has more than 16 colours");
        if (request == LayoutRequest::Full) refuseLayout("256", "it has more than 256 colours");
        indexer_.reset();
        shape_.kind = PixelKind::Rgb;
        layout_ = PcxLayout::TrueColour;
        conversion_ = Conversion::SwapRedBlue;
        reserveConverted(3 * width);
        return;
    }
    shape_.kind = PixelKind::Indexed;
    shape_.palette = indexer_->palette();
    conversion_ = Conversion::RgbToIndex;
    layout_ = sixteen ? PcxLayout::Sixteen : PcxLayout::Full;
    const std::vector<Colour>& colours = shape_.palette;
    if (request == LayoutRequest::Auto && colours.size() <= 2 && std::all_of(colours.begin(), colours.end(), isBlackOrWhite)) {
        // The second colour is added to shape_ alone. The indexer's own palette keeps the count
        // from the scan, which convertedRows() compares against.
        if (colours.size() == 1) shape_.palette.push_back(colours[0] == kBlack ? kWhite : kBlack);
        layout_ = PcxLayout::Mono;
    }
}

// When reading from a file, count must not exceed bandRows_, which is all the room stored_ has,
// and the next call overwrites the rows.
const uint8_t* PnmBands::storedRows(uint32_t first, uint32_t count) {
    const uint64_t offset = rows_.dataOffset + uint64_t{first} * rows_.rowBytes;
    const size_t bytes = size_t{count} * rows_.rowBytes;
    if (fd_ < 0) return held_.data() + offset;  // within held_: checked when opened
    const int64_t got = readAt(fd_, stored_.get(), bytes, offset);
    if (got < 0) throw ToolError(std::string("cannot read: ") + std::strerror(errno));
    // open() found the file long enough, so a short read means it has shrunk since.
    if (static_cast<size_t>(got) != bytes) changedWhileRead();
    return stored_.get();
}

const uint8_t* PnmBands::convertedRows(uint32_t first, uint32_t count) {
    const uint8_t* stored = storedRows(first, count);
    const size_t pixels = size_t{rows_.width} * count;
    uint8_t* out = converted_.get();
    switch (conversion_) {
        case Conversion::None: return stored;
        case Conversion::SpreadBits:
            // Each bitmap row starts on a new byte, so rows are spread one by one; the other forms
            // have no padding and are converted as a single run.
            for (uint32_t k = 0; k < count; k++)
                spreadBitmapRow(stored + k * rows_.rowBytes, rows_.width, out + k * size_t{rows_.width});
            break;
        case Conversion::GreyToIndex:
            for (size_t i = 0; i < pixels; i++) out[i] = greyIndex_[stored[i]];
            break;
        case Conversion::SwapRedBlue: swapRedBlue(stored, out, pixels); break;
        case Conversion::RgbToIndex: {
            // The colours were all met by the first pass: a new one means the file was rewritten.
            const size_t colours = indexer_->palette().size();
            size_t indexed = 0;
            if (!indexer_->index(stored, pixels, out, indexed) || indexer_->palette().size() != colours)
                changedWhileRead();
            break;
        }
    }
    return out;
}

RowBands PnmBands::bands() {
    RowBands b;
    b.rows = bandRows_;
    b.band = [this](uint32_t first, uint32_t count) { return convertedRows(first, count); };
    return b;
}

}  // namespace pcxtool
