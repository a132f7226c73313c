// Decoded pixels of every layout against the picture the file was made from: rows hold exactly the
// bytes they should (a byte per pixel, blue-green-red for true colour, the whole scanline for 8
// bits), pixels a short BytesPerLine does not hold are 0, and nothing past the row is touched.
#include <random>
#include <span>
#include <string>

#include "pcx/kernels.h"
#include "tests/host/reader_session.h"

namespace {

using readertest::Bytes;
using readertest::Picture;
using readertest::Session;
using testsupport::makeHeader;
using testsupport::pcxFile;

struct LayoutCase {
    const char* name;
    uint8_t bits, planes;
    uint32_t width, height;
    int32_t bytesPerLine;  // < 0: enough for the width, rounded up to even
};

// What a row should hold: for 8 bits in all, the scanline's lineBytes bytes (indices, then the
// padding as stored, or only the first lineBytes pixels); else width bytes (3 x width for true
// colour) with the pixels the scanline does not hold 0.
Bytes expectedRow(const LayoutCase& c, const Picture& p, uint32_t y, uint32_t bytesPerLine, const Bytes& scanline) {
    const uint32_t pixelBits = uint32_t{c.bits} * c.planes;
    if (pixelBits == 8 && c.planes == 1) return scanline;
    if (c.bits == 8 && c.planes == 3) {
        Bytes row(3 * size_t{c.width}, 0);
        for (uint32_t x = 0; x < c.width && x < bytesPerLine; x++)
            for (uint32_t k = 0; k < 3; k++) row[3 * x + k] = p.at(x, y, 2 - k);
        return row;
    }
    const uint64_t held = uint64_t{bytesPerLine} * 8 / c.bits;
    const size_t size = pixelBits == 8 ? size_t{bytesPerLine} * c.planes : c.width;
    Bytes row(size, 0);
    for (uint32_t x = 0; x < c.width && x < held && x < size; x++) row[x] = p.at(x, y);
    return row;
}

std::vector<LayoutCase> layoutCases() {
    return {
        {"mono_9", 1, 1, 9, 3, 2},
        {"mono_1", 1, 1, 1, 2, -1},
        {"mono_37", 1, 1, 37, 5, -1},
        {"mono_bpl_short", 1, 1, 20, 2, 1},
        {"mono_bpl_0", 1, 1, 5, 2, 0},
        {"packed4_5", 4, 1, 5, 3, -1},
        {"packed4_37", 4, 1, 37, 4, -1},
        {"packed4_bpl_short", 4, 1, 9, 2, 2},
        {"planar1x4_9", 1, 4, 9, 3, -1},
        {"planar1x4_37", 1, 4, 37, 4, -1},
        {"planar1x4_bpl_short", 1, 4, 20, 2, 1},
        {"planar1x4_bpl_0", 1, 4, 6, 2, 0},
        {"indexed8_padding", 8, 1, 37, 4, 38},
        {"indexed8_bpl_short", 8, 1, 10, 3, 4},
        {"indexed8_bpl_0", 8, 1, 5, 2, 0},
        {"rgb24_37", 8, 3, 37, 4, 38},
        {"rgb24_1", 8, 3, 1, 2, 1},
        {"rgb24_bpl_short", 8, 3, 10, 2, 4},
        {"rgb24_bpl_0", 8, 3, 3, 2, 0},
        {"general2x2", 2, 2, 13, 3, -1},
        {"general2x2_bpl_short", 2, 2, 13, 2, 1},
        {"general4x2", 4, 2, 13, 3, -1},
        {"general4x2_bpl_short", 4, 2, 10, 2, 2},
        {"general2x4", 2, 4, 13, 3, -1},
        {"general1x8", 1, 8, 13, 3, -1},
        {"general1x8_bpl_short", 1, 8, 20, 2, 1},
    };
}

struct Built {
    Bytes file;
    Bytes scanlines;  // uncoded, height x lineBytes
    Picture picture;
    uint32_t bytesPerLine;
};

Built build(const LayoutCase& c, uint8_t encoding, uint32_t seed) {
    pcx::Header h = makeHeader(c.bits, c.planes, c.width, c.height);
    if (c.bytesPerLine >= 0) h.bytesPerLine = static_cast<uint16_t>(c.bytesPerLine);
    h.encoding = encoding;
    const bool rgb = c.bits == 8 && c.planes == 3;
    Built b;
    b.bytesPerLine = h.bytesPerLine;
    b.picture = readertest::makePicture(c.width, c.height, uint32_t{c.bits} * c.planes, rgb ? 3 : 1, seed);
    b.scanlines = readertest::planeScanlines(b.picture, c.bits, c.planes, h.bytesPerLine);
    if (c.bits == 8 && c.planes == 1) {
        // The padding bytes are delivered as stored; give them values of their own.
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = c.width; x < h.bytesPerLine; x++)
                b.scanlines[size_t{y} * h.bytesPerLine + x] = static_cast<uint8_t>(0xE0 + x);
    }
    const size_t lineBytes = size_t{h.bytesPerLine} * c.planes;
    b.file = pcxFile(h, encoding == 0 ? b.scanlines : readertest::codeRunsPerLine(b.scanlines, lineBytes));
    if (uint32_t{c.bits} * c.planes == 8) testsupport::appendTrailer(b.file, testsupport::colourRgb());
    return b;
}

class Pixels : public ::testing::TestWithParam<uint8_t> {};

// Run-length coded (Encoding 1) and plain (Encoding 0) files of every layout.
TEST_P(Pixels, EveryLayoutMatchesItsPicture) {
    const uint8_t encoding = GetParam();
    uint32_t seed = 1;
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        Built b = build(c, encoding, seed++);
        Session s(b.file);
        ASSERT_TRUE(s.start());
        const size_t lineBytes = size_t{b.bytesPerLine} * c.planes;
        EXPECT_EQ(s.desc.lineBytes, lineBytes);
        // Rows larger than anything the plug-in may write, so a write past the row shows.
        const size_t rowBytes = std::max<size_t>(3 * size_t{c.width}, lineBytes) + 8;
        readertest::ReadResult got = readertest::readRows(s, c.height, rowBytes);
        EXPECT_EQ(got.returned, c.height);
        for (uint32_t y = 0; y < c.height; y++) {
            Bytes want = expectedRow(c, b.picture, y, b.bytesPerLine,
                                     readertest::slice(b.scanlines, y * lineBytes, lineBytes));
            want.resize(rowBytes, readertest::kUntouched);
            Bytes row = readertest::slice(got.rows, y * rowBytes, rowBytes);
            EXPECT_EQ(row, want) << "row " << y << "\n got " << testsupport::hexDump(row) << "\nwant "
                                 << testsupport::hexDump(want);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Encodings, Pixels, ::testing::Values(uint8_t{1}, uint8_t{0}),
                         [](const auto& p) { return p.param ? std::string("RunLength") : std::string("Plain"); });

// Decodes a one-plane-set file given as coded bytes and returns its rows (rowBytes each).
std::vector<Bytes> decodeRows(const pcx::Header& h, const Bytes& body, uint32_t rows, size_t rowBytes) {
    Bytes file = pcxFile(h, body);
    Session s(file);
    if (!s.start()) return {};
    readertest::ReadResult r = readertest::readRows(s, rows, rowBytes);
    std::vector<Bytes> out;
    for (uint32_t y = 0; y < rows; y++) out.push_back(readertest::slice(r.rows, y * rowBytes, rowBytes));
    return out;
}

// The run-length code through the reader: runs clipped at the end of a scanline (the next line
// starts at the next code), runs spanning planes, counts of 0, value bytes of 0xC0 and more.
TEST(PixelsCode, RunsAcrossPlanesAndScanlines) {
    struct Case {
        const char* name;
        uint8_t bits, planes;
        uint32_t width, rows;
        uint16_t bytesPerLine;
        Bytes body;
        std::vector<Bytes> want;  // rows, each exactly as delivered
    } cases[] = {
        {"run_clipped_at_line_end", 8, 1, 4, 2, 4, {0x01, 0x02, 0xC5, 0x11, 0x21, 0x22, 0x23, 0x24},
         {{0x01, 0x02, 0x11, 0x11}, {0x21, 0x22, 0x23, 0x24}}},
        {"run_spans_planes", 8, 3, 2, 1, 2, {0xC3, 0xFF, 0xC3, 0x80},  // red FF FF, green FF 80, blue 80 80
         {{0x80, 0xFF, 0xFF, 0x80, 0x80, 0xFF}}},
        {"true_colour_ff_80_00", 8, 3, 2, 1, 2, {0xC2, 0xFF, 0xC2, 0x80, 0xC2, 0x00},
         {{0x00, 0x80, 0xFF, 0x00, 0x80, 0xFF}}},
        {"count_zero_and_high_values", 8, 1, 4, 1, 4, {0xC0, 0x55, 0xC1, 0xD0, 0xBF, 0xC2, 0xC0},
         {{0xD0, 0xBF, 0xC0, 0xC0}}},
        {"mono_9_wide", 1, 1, 9, 1, 2, {0xA5, 0x80}, {{1, 0, 1, 0, 0, 1, 0, 1, 1}}},
        {"packed4_5_wide", 4, 1, 5, 1, 4, {0x12, 0x34, 0x5F, 0xEE}, {{1, 2, 3, 4, 5}}},
        {"planar_run_spans_planes", 1, 4, 8, 1, 1, {0xC2, 0xF0, 0xC2, 0x0F},  // planes F0 F0 0F 0F
         {{3, 3, 3, 3, 12, 12, 12, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pcx::Header h = makeHeader(c.bits, c.planes, c.width, c.rows);
        h.bytesPerLine = c.bytesPerLine;
        size_t rowBytes = c.want[0].size();
        EXPECT_EQ(decodeRows(h, c.body, c.rows, rowBytes), c.want);
    }
}

// Runs that reach past a scanline's end (clipped there, the next scanline starting at the next
// code), in a picture large enough that the expander runs on across the rows' ends: rows laid end
// to end and rows with a gap after each give the same rows, under every table this processor runs.
TEST(PixelsCode, RunsPastScanlineEndsInRowsEndToEnd) {
    const uint32_t width = 100, rows = 90;
    std::mt19937 rng(7);
    Bytes body, want;
    for (uint32_t y = 0; y < rows; y++) {
        for (uint32_t made = 0; made < width;) {
            const uint32_t pick = rng() % 8;
            if (pick < 4) {
                const uint8_t v = static_cast<uint8_t>(rng() % 0xC0);
                body.push_back(v);
                want.push_back(v);
                made++;
                continue;
            }
            const uint32_t count = pick == 7 ? 63 : rng() % 64;  // the longest runs often reach past the end
            const uint8_t v = static_cast<uint8_t>(rng());
            body.insert(body.end(), {static_cast<uint8_t>(0xC0 | count), v});
            for (uint32_t k = 0; k < count && made < width; k++, made++) want.push_back(v);
        }
    }
    const Bytes file = pcxFile(makeHeader(8, 1, width, rows), body);
    // Every later test in this process takes the table it had before, whatever this one asserts.
    struct KeepTable {
        testhost::Library& lib;
        const pcx::Kernels* before;
        ~KeepTable() { lib.useKernels(before); }
    } keep{testhost::sharedLibrary(), testhost::sharedLibrary().kernels()};
    testhost::Library& lib = keep.lib;
    const pcx::Kernels* tables[8];
    const size_t count = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    for (const pcx::Kernels* table : std::span(tables, count)) {
        SCOPED_TRACE(table->name);
        lib.useKernels(table);
        for (size_t gap : {0, 3}) {
            SCOPED_TRACE("gap " + std::to_string(gap));
            const size_t stride = width + gap;
            Session s(file);
            ASSERT_TRUE(s.start());
            Bytes got(stride * rows, readertest::kUntouched);
            EXPECT_EQ(s.readLines(rows, got.data(), static_cast<int32_t>(stride)), rows);
            for (uint32_t y = 0; y < rows; y++) {
                ASSERT_EQ(readertest::slice(got, y * stride, width), readertest::slice(want, size_t{y} * width, width))
                    << "row " << y;
                for (size_t g = width; g < stride; g++) ASSERT_EQ(got[y * stride + g], readertest::kUntouched);
            }
        }
    }
}

// A count byte that ends one 8192-byte block of input takes its value from the next block.
TEST(PixelsCode, CountByteAtTheEndOfAnInputBlock) {
    const uint32_t width = 100;
    const size_t block = 8192;
    // Literal rows of 100 bytes up to just before the block's last byte, then a run whose count
    // byte is the block's last byte.
    Bytes body, want;
    while (body.size() + width <= block - 1) {
        for (uint32_t x = 0; x < width; x++) body.push_back(static_cast<uint8_t>(x % 64));
    }
    const size_t literalsInLastRow = block - 1 - body.size();
    for (size_t x = 0; x < literalsInLastRow; x++) body.push_back(0x2A);
    ASSERT_EQ(body.size(), block - 1);
    body.push_back(static_cast<uint8_t>(0xC0 | (width - literalsInLastRow)));
    body.push_back(0x77);
    const uint32_t rows = static_cast<uint32_t>((block - 1) / width + 1);
    pcx::Header h = makeHeader(8, 1, width, rows);
    std::vector<Bytes> got = decodeRows(h, body, rows, width);
    ASSERT_EQ(got.size(), rows);
    Bytes last(width, 0x77);
    for (size_t x = 0; x < literalsInLastRow; x++) last[x] = 0x2A;
    EXPECT_EQ(got.back(), last);
    for (uint32_t x = 0; x < width; x++) EXPECT_EQ(got[rows - 2][x], x % 64);
}

// Rows asked for beyond the height decode what follows the image in the stream.
TEST(PixelsCode, RowsBeyondTheHeightDecodeWhatFollows) {
    pcx::Header h = makeHeader(8, 3, 2, 1);
    Bytes body = {1, 2, 3, 4, 5, 6, 0xC6, 0x09};
    std::vector<Bytes> got = decodeRows(h, body, 2, 6);
    std::vector<Bytes> want = {{5, 3, 1, 6, 4, 2}, {9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(got, want);
}

}  // namespace
