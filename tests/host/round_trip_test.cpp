// Round trips through the real interface: random pictures of every layout, widths 1 to 70 and a
// few large ones, written by the plug-in and read back by it, give the host's pixels back:
// indices and palette for 16 and 256 colours, the bytes for true colour and grey. Monochrome is
// compared by colour, since the reader always reports 0 black and 1 white: a black-and-white
// palette in either order comes back as the same picture, and for other two-colour palettes the
// stored 0 is the entry with the smaller blue byte.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/host/writer_session.h"

namespace {

using namespace writertest;

std::vector<uint32_t> widthsToTry() {
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 70; w++) widths.push_back(w);
    for (uint32_t w : {127u, 128u, 129u, 255u, 1000u, 4097u}) widths.push_back(w);
    return widths;
}

// Pixels below `limit` (0: any byte), half of them repeating their left neighbour so that runs of
// every length occur beside lone values, high values included.
void fillRandom(HostImage& image, uint32_t limit, std::mt19937& rng) {
    const uint32_t bytesPerPixel = image.desc.bitsPerPixel == 24 ? kBlueGreenRed : 1;
    for (size_t i = 0; i < image.pixels.size(); i++) {
        const bool repeat = i >= bytesPerPixel && rng() % 2 == 0;
        const uint32_t v = rng() % 256;
        image.pixels[i] = repeat ? image.pixels[i - bytesPerPixel] : static_cast<uint8_t>(limit ? v % limit : v);
    }
}

void fillRandomPalette(HostImage& image, uint32_t count, std::mt19937& rng) {
    for (uint32_t k = 0; k < count; k++)
        image.desc.palette[k] = bgr(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
}

testhost::DecodedImage readBack(const Written& w) {
    testhost::MemoryStream stream(w.file);
    testhost::DecodedImage decoded;
    EXPECT_TRUE(testhost::decodeImage(testhost::sharedLibrary(), stream.host(), decoded)) << "our reader refused our file";
    return decoded;
}

bool samePixels(const HostImage& image, const testhost::DecodedImage& decoded) {
    for (uint32_t y = 0; y < image.desc.height; y++)
        for (uint32_t i = 0; i < image.rowBytes; i++)
            if (decoded.pixels[size_t{y} * decoded.rowBytes + i] != image.pixels[size_t{y} * image.rowBytes + i]) {
                ADD_FAILURE() << "first difference at row " << y << ", byte " << i;
                return false;
            }
    return true;
}

bool sameEntry(const PaletteEntry& a, const PaletteEntry& b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

TEST(RoundTrip, IndexedGreyAndTrueColourComeBackExactly) {
    for (Layout layout : {Layout::TrueColour, Layout::Colours16, Layout::Indexed256, Layout::Grey256}) {
        for (uint32_t width : widthsToTry()) {
            const uint32_t height = 1 + width % 3;
            SCOPED_TRACE(std::string(layoutName(layout)) + " " + std::to_string(width) + "x" + std::to_string(height));
            std::mt19937 rng(width * 7 + static_cast<uint32_t>(layout));
            HostImage image = blankImage(layout, width, height);
            const uint32_t count = image.desc.paletteCount;
            fillRandomPalette(image, count, rng);
            fillRandom(image, count, rng);
            const Written w = writeImage(image);
            ASSERT_EQ(w.begun, 1);
            const testhost::DecodedImage back = readBack(w);
            ASSERT_EQ(back.desc.width, width);
            ASSERT_EQ(back.desc.height, height);
            ASSERT_EQ(back.rowsDecoded, height);
            ASSERT_TRUE(samePixels(image, back));
            if (layout == Layout::TrueColour) {
                EXPECT_EQ(back.info.bitDepth, 24u);
                EXPECT_EQ(back.info.colorType, uint32_t{ColorRgb});
            } else if (layout == Layout::Grey256) {
                EXPECT_EQ(back.info.colorType, uint32_t{ColorGray});
            } else {
                EXPECT_EQ(back.info.colorType, uint32_t{ColorIndexed});
                ASSERT_EQ(back.info.paletteCount, count);
                for (uint32_t k = 0; k < count; k++)
                    ASSERT_TRUE(sameEntry(back.info.palette[k], image.desc.palette[k])) << "palette entry " << k;
            }
        }
    }
}

TEST(RoundTrip, MonochromeComesBackAsTheSameColours) {
    const PaletteEntry black = bgr(0, 0, 0), white = bgr(255, 255, 255);
    struct Palette {
        const char* name;
        PaletteEntry first, second;
        bool blackAndWhite;
    };
    const Palette palettes[] = {
        {"black, white", black, white, true},
        {"white, black", white, black, true},
        {"smaller blue first", bgr(10, 200, 30), bgr(200, 10, 40), false},
        {"larger blue first", bgr(200, 10, 40), bgr(10, 200, 30), false},
        {"equal blue", bgr(90, 1, 2), bgr(90, 3, 4), false},
    };
    for (const Palette& p : palettes) {
        // Stored 0 is the entry with the smaller blue byte; equal blue bytes keep the host's order.
        const bool swapped = p.second.blue < p.first.blue;
        for (uint32_t width : widthsToTry()) {
            const uint32_t height = 1 + width % 3;
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(width) + "x" + std::to_string(height));
            std::mt19937 rng(width);
            HostImage image = blankImage(Layout::Mono, width, height);
            image.desc.palette[0] = p.first;
            image.desc.palette[1] = p.second;
            fillRandom(image, 2, rng);
            const Written w = writeImage(image);
            ASSERT_EQ(w.begun, 1);
            const testhost::DecodedImage back = readBack(w);
            ASSERT_EQ(back.rowsDecoded, height);
            ASSERT_EQ(back.info.paletteCount, 2u);
            for (uint32_t y = 0; y < height; y++)
                for (uint32_t x = 0; x < width; x++) {
                    const uint8_t written = image.pixels[size_t{y} * image.rowBytes + x];
                    const uint8_t stored = back.pixels[size_t{y} * back.rowBytes + x];
                    ASSERT_EQ(stored, swapped ? 1 - written : written) << "row " << y << ", pixel " << x;
                    if (p.blackAndWhite) {
                        ASSERT_TRUE(sameEntry(back.info.palette[stored], image.desc.palette[written]))
                            << "row " << y << ", pixel " << x << " changed colour";
                    }
                }
        }
    }
}

// The widest images each layout allows, read back.
TEST(RoundTrip, LargestWidths) {
    struct Row {
        Layout layout;
        uint32_t width;
    };
    const Row rows[] = {{Layout::TrueColour, 65534}, {Layout::Mono, 65536}, {Layout::Colours16, 65536},
                        {Layout::Indexed256, 65534}, {Layout::Grey256, 65533}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(layoutName(r.layout)) + " " + std::to_string(r.width));
        std::mt19937 rng(r.width);
        HostImage image = blankImage(r.layout, r.width, 2);
        image.desc.palette[1] = bgr(255, 255, 255);  // monochrome: black, white
        if (r.layout == Layout::Colours16 || r.layout == Layout::Indexed256) fillRandomPalette(image, image.desc.paletteCount, rng);
        fillRandom(image, image.desc.paletteCount, rng);
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        const testhost::DecodedImage back = readBack(w);
        ASSERT_EQ(back.desc.width, r.width);
        ASSERT_EQ(back.rowsDecoded, 2u);
        EXPECT_TRUE(samePixels(image, back));
    }
}

// How the host hands the rows over does not change the file: one call or several, top-down or
// bottom-up in memory with a negative stride.
TEST(RoundTrip, BatchesAndStrideSignGiveTheSameFile) {
    for (Layout layout : {Layout::TrueColour, Layout::Mono, Layout::Colours16, Layout::Indexed256}) {
        SCOPED_TRACE(layoutName(layout));
        std::mt19937 rng(99);
        HostImage image = blankImage(layout, 37, 7);
        fillRandomPalette(image, image.desc.paletteCount, rng);
        fillRandom(image, image.desc.paletteCount, rng);
        const Bytes plain = writeImage(image).file;
        ASSERT_GT(plain.size(), 128u);
        for (uint32_t batch : {1u, 3u, 7u})
            for (bool bottomUp : {false, true}) {
                SCOPED_TRACE("rows per call " + std::to_string(batch) + (bottomUp ? ", bottom-up" : ""));
                WriteOptions options;
                options.batch = batch;
                options.bottomUp = bottomUp;
                EXPECT_EQ(writeImage(bottomUp ? flippedRows(image) : image, options).file, plain);
            }
    }
}

}  // namespace
