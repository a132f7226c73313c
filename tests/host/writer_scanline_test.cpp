// Scanlines as WriteLines codes them: each layout's planes formed from host rows (padding 0,
// odd widths, unmasked values spilling into their neighbours), the run-length code at its
// boundaries (runs of 1, 2, 63, 64, 127, 128 equal bytes, values at and above 0xC0), runs never
// crossing planes, and one stream write per scanline.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/writer_session.h"
#include "tests/support/pcx_builder.h"

namespace {

using namespace writertest;

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
// A true-colour row of width pixels, all of one colour, as blue, green, red bytes.
Bytes pixelsOf(size_t width, uint8_t blue, uint8_t green, uint8_t red) {
    Bytes row;
    for (size_t i = 0; i < width; i++) row.insert(row.end(), {blue, green, red});
    return row;
}

struct ScanlineRow {
    const char* name;
    Layout layout;
    uint32_t width;
    Bytes row;    // the host row
    Bytes coded;  // the scanline the stream receives, all planes
};

TEST(WriterScanline, PlanesAndRunsByteForByte) {
    const ScanlineRow rows[] = {
        // 256 colours: runs of 0x20 at the lengths where the code changes; odd widths pad with 0.
        {"1 byte, padded", Layout::Indexed256, 1, {0x20}, {0x20, 0x00}},
        {"2 equal bytes are a count", Layout::Indexed256, 2, repeat(2, 0x20), {0xC2, 0x20}},
        {"63 equal, padded", Layout::Indexed256, 63, repeat(63, 0x20), {0xFF, 0x20, 0x00}},
        {"64 equal: 63 then a literal", Layout::Indexed256, 64, repeat(64, 0x20), {0xFF, 0x20, 0x20}},
        {"127 equal, padded", Layout::Indexed256, 127, repeat(127, 0x20), {0xFF, 0x20, 0xFF, 0x20, 0x20, 0x00}},
        {"128 equal", Layout::Indexed256, 128, repeat(128, 0x20), {0xFF, 0x20, 0xFF, 0x20, 0xC2, 0x20}},
        {"130 equal", Layout::Indexed256, 130, repeat(130, 0x20), {0xFF, 0x20, 0xFF, 0x20, 0xC4, 0x20}},
        {"the pad byte joins a run of 0", Layout::Indexed256, 3, {0, 0, 0}, {0xC4, 0x00}},
        // Values of 0xC0 and more only go through a count byte.
        {"lone high byte", Layout::Indexed256, 4, {0x10, 0xC5, 0x10, 0x20}, {0x10, 0xC1, 0xC5, 0x10, 0x20}},
        {"0xBF is a literal, 0xC0 is not", Layout::Indexed256, 2, {0xBF, 0xC0}, {0xBF, 0xC1, 0xC0}},
        {"0xFF once, padded", Layout::Indexed256, 1, {0xFF}, {0xC1, 0xFF, 0x00}},
        {"64 high bytes", Layout::Indexed256, 64, repeat(64, 0xC5), {0xFF, 0xC5, 0xC1, 0xC5}},
        {"127 high bytes", Layout::Indexed256, 127, repeat(127, 0xC5),
         {0xFF, 0xC5, 0xFF, 0xC5, 0xC1, 0xC5, 0x00}},
        {"pairs", Layout::Indexed256, 4, {7, 7, 8, 8}, {0xC2, 7, 0xC2, 8}},
        // True colour: red, green, blue planes, each padded and coded on its own.
        {"one pixel", Layout::TrueColour, 1, {0x01, 0x02, 0x03}, {0x03, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"three pixels", Layout::TrueColour, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {3, 6, 9, 0, 2, 5, 8, 0, 1, 4, 7, 0}},
        {"runs stop at each plane", Layout::TrueColour, 2, pixelsOf(2, 0x40, 0x40, 0x40),
         {0xC2, 0x40, 0xC2, 0x40, 0xC2, 0x40}},
        {"64 high pixels", Layout::TrueColour, 64, pixelsOf(64, 0xC7, 0xC8, 0xC9),
         {0xFF, 0xC9, 0xC1, 0xC9, 0xFF, 0xC8, 0xC1, 0xC8, 0xFF, 0xC7, 0xC1, 0xC7}},
        {"odd width 63", Layout::TrueColour, 63, pixelsOf(63, 1, 2, 3), {0xFF, 3, 0, 0xFF, 2, 0, 0xFF, 1, 0}},
        // Monochrome: 8 pixels a byte, leftmost in the top bit.
        {"9 pixels", Layout::Mono, 9, {1, 0, 1, 1, 0, 0, 0, 1, 0}, {0xB1, 0x00}},
        {"1 pixel", Layout::Mono, 1, {1}, {0x80, 0x00}},
        {"16 set", Layout::Mono, 16, repeat(16, 1), {0xC2, 0xFF}},
        {"17 set", Layout::Mono, 17, repeat(17, 1), {0xC2, 0xFF, 0x80, 0x00}},
        {"a 3 spills into its left neighbour", Layout::Mono, 8, {0, 3, 0, 0, 0, 0, 0, 0}, {0xC1, 0xC0, 0x00}},
        // 16 colours: 2 pixels a byte, leftmost in the high nibble.
        {"3 pixels", Layout::Colours16, 3, {1, 2, 3}, {0x12, 0x30}},
        {"4 whites", Layout::Colours16, 4, repeat(4, 15), {0xC2, 0xFF}},
        {"17 pixels", Layout::Colours16, 17, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 9},
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xC1, 0xDE, 0xC1, 0xF0, 0x90, 0x00}},
        {"a right value above 15 spills into the left nibble", Layout::Colours16, 2, {0x01, 0x23}, {0x33, 0x00}},
        {"a left value above 15 loses its top bits", Layout::Colours16, 2, {0x1F, 0x00}, {0xC1, 0xF0, 0x00}},
    };
    for (const ScanlineRow& r : rows) {
        SCOPED_TRACE(std::string(layoutName(r.layout)) + ": " + r.name);
        HostImage image = blankImage(r.layout, r.width, 1);
        ASSERT_EQ(image.pixels.size(), r.row.size()) << "row length in the table";
        image.pixels = r.row;
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        ASSERT_GE(w.writes.size(), 2u);
        EXPECT_EQ(w.writes[1], r.coded) << "got      " << testsupport::hexDump(w.writes[1])
                                        << "\nexpected " << testsupport::hexDump(r.coded);
    }
}

// The stream sees the header, one write per row whatever the batching, then for 256 colours the
// marker and the palette; nothing is read and nothing sought.
TEST(WriterScanline, OneWritePerScanline) {
    constexpr uint32_t kWidth = 13, kHeight = 5;
    for (Layout layout : {Layout::TrueColour, Layout::Mono, Layout::Colours16, Layout::Indexed256, Layout::Grey256}) {
        for (uint32_t batch : {1u, 2u, kHeight}) {
            SCOPED_TRACE(std::string(layoutName(layout)) + ", rows per call " + std::to_string(batch));
            HostImage image = blankImage(layout, kWidth, kHeight);
            for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = static_cast<uint8_t>(i % image.rowBytes % 2);
            WriteOptions options;
            options.batch = batch;
            const Written w = writeImage(image, options);
            ASSERT_EQ(w.begun, 1);
            EXPECT_EQ(w.linesAnswered, kHeight);
            const bool trailer = layout == Layout::Indexed256 || layout == Layout::Grey256;
            ASSERT_EQ(w.calls.size(), 1 + kHeight + (trailer ? 2u : 0u));
            for (const auto& call : w.calls) EXPECT_EQ(call.kind, testhost::StreamCall::Write);
            EXPECT_EQ(w.calls[0].arg1, 128);
            for (uint32_t y = 1; y < kHeight; y++) EXPECT_EQ(w.writes[1 + y], w.writes[1]) << "row " << y;
            if (trailer) {
                EXPECT_EQ(w.calls[1 + kHeight].arg1, 1);
                EXPECT_EQ(w.calls[2 + kHeight].arg1, 768);
            }
        }
    }
}

// WriteLines of 0 rows does nothing; rows beyond the image height are coded and written all the same.
TEST(WriterScanline, RowCountsAreTakenAsGiven) {
    testhost::Library& lib = testhost::sharedLibrary();
    RecordingStream stream;
    PlugStruct* instance = lib.getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    const PlugOps* ops = plugOps(instance);
    HostImage image = blankImage(Layout::Mono, 8, 2);
    WriteLayout layout{};
    ASSERT_EQ(ops->beginWrite(instance, &image.desc, &layout), 1);
    const Bytes rows = {1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t* first = rows.data();
    EXPECT_EQ(ops->writeLines(instance, 0, &first, 8), 0u);
    EXPECT_EQ(stream.writes.size(), 1u) << "0 rows wrote something";
    EXPECT_EQ(ops->writeLines(instance, 3, &first, 8), 3u);
    EXPECT_EQ(first, rows.data()) << "the host's row address was changed";
    EXPECT_EQ(ops->close(instance), 1);
    const std::vector<Bytes> expected = {{0xC1, 0xF0, 0x00}, {0x55, 0x00}, {0xC1, 0xFF, 0x00}};
    ASSERT_EQ(stream.writes.size(), 4u);
    EXPECT_EQ(std::vector<Bytes>(stream.writes.begin() + 1, stream.writes.end()), expected);
}

}  // namespace
