// The header BeginWrite writes and the layout answer it gives: every one of the 128 bytes for
// each layout and the widths where BytesPerLine changes, the resolution's low 16 bits, the
// 16-colour Colormap, the monochrome Colormap (both entries, in either order), and the monochrome
// swap that makes a stored 0 the entry with the smaller blue byte. Expected bytes are set at the format's offsets here, not built by the plug-in's code.
#include <gtest/gtest.h>

#include <string>

#include "pcx/header.h"
#include "tests/host/writer_session.h"
#include "tests/support/pcx_builder.h"

namespace {

using namespace writertest;

// Stores v low byte first and drops everything above bit 15. A BytesPerLine of 8192 (0x2000) goes
// in as 00 20.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One picture shape and the header values it must give. bytesPerLine is for a single plane; the
// coded line length is that times planes.
struct HeaderRow {
    Layout layout;
    uint32_t width, height;
    uint8_t bitsPerPixel, planes;
    uint32_t bytesPerLine;
    uint16_t paletteInfo;
};

// The header every reader expects, with a zero Colormap.
Bytes expectedHeader(const HeaderRow& r, uint32_t hDpi, uint32_t vDpi) {
    // Starting from zeros puts the unset bytes under test too: Xmin and Ymin at 4 to 7, byte 64,
    // and everything from 74 on. The Colormap at 16 to 63 also stays 0, so an image compared with
    // this header needs a palette that leaves it so.
    Bytes h(128, 0);
    h[0] = 0x0A;  // Manufacturer
    h[1] = 5;     // Version
    h[2] = 1;     // Encoding: run-length
    h[3] = r.bitsPerPixel;
    // The edges are inclusive and start at 0, so a width of 65536 is stored as 65535, the largest
    // value 16 bits can hold.
    put16(h, 8, r.width - 1);    // Xmax
    put16(h, 10, r.height - 1);  // Ymax
    put16(h, 12, hDpi);
    put16(h, 14, vDpi);
    h[65] = r.planes;
    put16(h, 66, r.bytesPerLine);
    put16(h, 68, r.paletteInfo);
    put16(h, 70, 600);  // HscreenSize
    put16(h, 72, 800);  // VscreenSize
    return h;
}

std::string rowName(const HeaderRow& r) {
    return std::string(layoutName(r.layout)) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

TEST(WriterHeader, EveryFieldOfEveryLayout) {
    // BytesPerLine is the bits of one plane's row rounded up to whole bytes, then to an even
    // count. Mono 17 needs 3 bytes and gets 4; 16 colours at 17 needs 9 and gets 10. The 8-bit
    // planes stop at width 65534 because 65535 would round up to 65536, which the 16-bit field
    // can't hold.
    const HeaderRow rows[] = {
        {Layout::TrueColour, 1, 1, 8, 3, 2, 0},      {Layout::TrueColour, 2, 3, 8, 3, 2, 0},
        {Layout::TrueColour, 3, 2, 8, 3, 4, 0},      {Layout::TrueColour, 65534, 1, 8, 3, 65534, 0},
        {Layout::Mono, 1, 1, 1, 1, 2, 1},            {Layout::Mono, 9, 2, 1, 1, 2, 1},
        {Layout::Mono, 16, 1, 1, 1, 2, 1},           {Layout::Mono, 17, 1, 1, 1, 4, 1},
        {Layout::Mono, 33, 1, 1, 1, 6, 1},           {Layout::Mono, 65536, 3, 1, 1, 8192, 1},
        {Layout::Colours16, 1, 1, 4, 1, 2, 1},       {Layout::Colours16, 3, 1, 4, 1, 2, 1},
        {Layout::Colours16, 16, 1, 4, 1, 8, 1},      {Layout::Colours16, 17, 1, 4, 1, 10, 1},
        {Layout::Colours16, 65536, 2, 4, 1, 32768, 1},
        {Layout::Indexed256, 1, 1, 8, 1, 2, 1},      {Layout::Indexed256, 16, 1, 8, 1, 16, 1},
        {Layout::Indexed256, 17, 5, 8, 1, 18, 1},    {Layout::Indexed256, 65534, 1, 8, 1, 65534, 1},
        {Layout::Grey256, 5, 1, 8, 1, 6, 2},         {Layout::Grey256, 1, 65536, 8, 1, 2, 2},
    };
    for (const HeaderRow& r : rows) {
        SCOPED_TRACE(rowName(r));
        const HostImage image = blankImage(r.layout, r.width, r.height);
        WriteOptions options;
        // The comparisons below need only the header and the layout answer, so no pixel rows are
        // handed over.
        options.writeRows = false;
        const Written w = writeImage(image, options);
        ASSERT_EQ(w.begun, 1);
        ASSERT_FALSE(w.writes.empty());
        const Bytes expected = expectedHeader(r, 0, 0);
        // Comparing whole vectors also checks the length: the header must arrive as the first
        // write, alone, in exactly 128 bytes.
        EXPECT_EQ(w.writes[0], expected) << "got      " << testsupport::hexDump(w.writes[0], 128)
                                         << "\nexpected " << testsupport::hexDump(expected, 128);
        // The answer: bytes 0 to 3 are the host's, then 0 0 0, 1 1 1 and the coded line length.
        EXPECT_EQ(w.layout.host0, 0xA5A5A5A5u);
        EXPECT_EQ(w.layout.host4, 0u);
        EXPECT_EQ(w.layout.host8, 0u);
        EXPECT_EQ(w.layout.host12, 0u);
        EXPECT_EQ(w.layout.host16, 1u);
        EXPECT_EQ(w.layout.host20, 1u);
        EXPECT_EQ(w.layout.host24, 1u);
        // The line length covers all planes and can pass 16 bits: true colour at width 65534 gives
        // 65534 * 3 = 196602.
        EXPECT_EQ(w.layout.lineBytes, r.bytesPerLine * r.planes);
    }
}

// Only bits per pixel and palette count choose the layout; colour type and hasPalette do not.
TEST(WriterHeader, LayoutChosenByBitsAndPaletteCountOnly) {
    struct Row {
        uint32_t bitsPerPixel, paletteCount, colorType, hasPalette;
        uint8_t fileBits, planes;
        uint16_t paletteInfo;
    };
    // 24 bits wins over any palette count, even 2 or 16. Otherwise the count decides: 2 is
    // monochrome, 16 is 16 colours, 0 is grey, and other counts such as 1, 3, 15 or 17 are stored
    // as 256 colours. That is why 16 bits with no palette comes out as 8-bit grey.
    const Row rows[] = {
        {24, 2, ColorIndexed, 1, 8, 3, 0}, {24, 16, ColorGray, 0, 8, 3, 0}, {8, 2, ColorRgb, 0, 1, 1, 1},
        {8, 16, ColorGray, 0, 4, 1, 1},    {4, 16, ColorIndexed, 1, 4, 1, 1}, {1, 2, ColorIndexed, 1, 1, 1, 1},
        {8, 1, ColorIndexed, 1, 8, 1, 1},  {8, 3, ColorIndexed, 1, 8, 1, 1}, {8, 15, ColorIndexed, 1, 8, 1, 1},
        {8, 17, ColorIndexed, 1, 8, 1, 1}, {8, 0, ColorIndexed, 1, 8, 1, 2}, {16, 0, ColorRgb, 0, 8, 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("bits " + std::to_string(r.bitsPerPixel) + " count " + std::to_string(r.paletteCount));
        // The fields are changed after the image is built, so its pixels still fit 8 bits at width
        // 4 and not, say, the 24-bit rows. Keep writeRows off here.
        HostImage image = blankImage(Layout::Indexed256, 4, 1);
        image.desc.bitsPerPixel = r.bitsPerPixel;
        image.desc.paletteCount = r.paletteCount;
        image.desc.colorType = r.colorType;
        image.desc.hasPalette = r.hasPalette;
        WriteOptions options;
        options.writeRows = false;
        const Written w = writeImage(image, options);
        ASSERT_EQ(w.begun, 1);
        EXPECT_EQ(w.file[3], r.fileBits);
        EXPECT_EQ(w.file[65], r.planes);
        EXPECT_EQ(pcx::loadU16(&w.file[68]), r.paletteInfo);
    }
}

TEST(WriterHeader, ResolutionKeepsItsLow16Bits) {
    struct Row {
        uint32_t x, y;
        uint16_t hDpi, vDpi;
    };
    // Larger values are cut, not clamped to 65535: 0x12345 becomes 0x2345, and 0x10000 + 96
    // becomes 96.
    const Row rows[] = {{300, 72, 300, 72}, {65535, 1, 65535, 1}, {0x12345, 0x10000 + 96, 0x2345, 96}};
    // The same shape builds the image and the expected header, so only the two resolution fields
    // differ between rows. Width 3 rounds up to 4 bytes.
    const HeaderRow shape{Layout::Indexed256, 3, 2, 8, 1, 4, 1};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        WriteOptions options;
        options.writeRows = false;
        options.setResolution = true;
        options.xResolution = r.x;
        options.yResolution = r.y;
        const Written w = writeImage(blankImage(shape.layout, shape.width, shape.height), options);
        ASSERT_EQ(w.begun, 1);
        ASSERT_FALSE(w.writes.empty());
        EXPECT_EQ(w.writes[0], expectedHeader(shape, r.hDpi, r.vDpi));
    }
}

// The Colormap (16 entries of red, green, blue at offset 16) and the stored bits of one row.
TEST(WriterHeader, ColormapAndMonochromeSwap) {
    struct Row {
        const char* name;
        Layout layout;
        std::vector<PaletteEntry> palette;
        Bytes colormap;  // the first bytes of the Colormap; the rest stays 0
        Bytes pixels;    // one row
        Bytes coded;     // its scanline
    };
    const PaletteEntry black = bgr(0, 0, 0), white = bgr(255, 255, 255);
    std::vector<PaletteEntry> sixteen;
    Bytes sixteenRgb;
    // Each channel has its own range, so a swapped channel or a misplaced entry shows. Entry 1 is
    // blue 0x01, green 0x41, red 0x81, expected in the file as 81 41 01.
    for (uint8_t k = 0; k < 16; k++) {
        sixteen.push_back(bgr(k, static_cast<uint8_t>(0x40 + k), static_cast<uint8_t>(0x80 + k)));
        sixteenRgb.insert(sixteenRgb.end(), {static_cast<uint8_t>(0x80 + k), static_cast<uint8_t>(0x40 + k), k});
    }
    // Mono pixels pack from the high bit down, and a swap inverts the padding as well. In "larger
    // blue first", 0 1 1 becomes 1 0 0 plus five 1s, 0x9F, and the pad byte becomes 0xFF. A byte
    // of 0xC0 or more would read as a count, so that lone 0xFF is coded C1 FF. The 256-colour row
    // has a palette that isn't black, which shows that its Colormap is left at 0.
    const Row rows[] = {
        {"black, white: no swap, both entries in the map",
         Layout::Mono,
         {black, white},
         {0, 0, 0, 0xFF, 0xFF, 0xFF},
         {1, 0, 1, 1, 0, 0, 0, 1, 0},
         {0xB1, 0x00}},
        {"white, black: swapped and inverted, padding too",
         Layout::Mono,
         {white, black},
         {0, 0, 0, 0xFF, 0xFF, 0xFF},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0xC2, 0xFF}},
        {"white, black: a row of 1s is stored as 0s, its padding as 1s",
         Layout::Mono,
         {white, black},
         {0, 0, 0, 0xFF, 0xFF, 0xFF},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {0x00, 0x3F}},
        {"equal blue bytes: no swap, entries in their order",
         Layout::Mono,
         {bgr(5, 10, 20), bgr(5, 200, 30)},
         {20, 10, 5, 30, 200, 5},
         {0, 1},
         {0x40, 0x00}},
        {"colours, smaller blue first: no swap",
         Layout::Mono,
         {bgr(10, 1, 200), bgr(20, 2, 100)},
         {200, 1, 10, 100, 2, 20},
         {0, 1, 1},
         {0x60, 0x00}},
        {"larger blue first: swapped",
         Layout::Mono,
         {bgr(200, 1, 10), bgr(100, 2, 20)},
         {20, 2, 100, 10, 1, 200},
         {0, 1, 1},
         {0x9F, 0xC1, 0xFF}},
        {"16 colours: all entries as red, green, blue", Layout::Colours16, sixteen, sixteenRgb, {1, 2, 3}, {0x12, 0x30}},
        {"256 colours: no Colormap", Layout::Indexed256, sixteen, {}, {7, 8}, {7, 8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The width is the number of pixels listed, one byte each even for monochrome and 16
        // colours, so the list can replace the image's pixels whole.
        HostImage image = blankImage(r.layout, static_cast<uint32_t>(r.pixels.size()), 1);
        std::copy(r.palette.begin(), r.palette.end(), image.desc.palette);
        image.pixels = r.pixels;
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        // Write 0 is the header and write 1 the coded scanline; both are indexed below.
        ASSERT_GE(w.writes.size(), 2u);
        Bytes colormap(48, 0);
        std::copy(r.colormap.begin(), r.colormap.end(), colormap.begin());
        EXPECT_EQ(Bytes(w.writes[0].begin() + 16, w.writes[0].begin() + 64), colormap)
            << testsupport::hexDump(Bytes(w.writes[0].begin() + 16, w.writes[0].begin() + 64));
        // The row must come out as one write holding its complete coded scanline, padding
        // included.
        EXPECT_EQ(w.writes[1], r.coded) << testsupport::hexDump(w.writes[1]);
    }
}

}  // namespace
