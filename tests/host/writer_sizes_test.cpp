// Sizes the header cannot hold are refused before anything is written: width or height 0 (Xmax
// 0xFFFF would read back as 65536 pixels), above 65536 (Xmax, Ymax have 16 bits), or a layout
// whose true BytesPerLine is above 65535. BeginWrite returns 0, the stream and the layout record
// are untouched, only the instance stays allocated, and Close writes no trailer.
#include <gtest/gtest.h>

#include <string>

#include "pcx/header.h"
#include "tests/host/writer_session.h"

namespace {

using namespace writertest;

TEST(WriterSizes, SizesTheHeaderCannotHoldAreRefused) {
    struct Row {
        const char* name;
        Layout layout;
        uint32_t width, height;
    };
    const Row rows[] = {
        {"width 0", Layout::Indexed256, 0, 3},
        {"height 0", Layout::TrueColour, 3, 0},
        {"both 0", Layout::Mono, 0, 0},
        {"width 65537", Layout::Mono, 65537, 1},
        {"height 65537", Layout::Colours16, 1, 65537},
        {"huge width", Layout::Grey256, 0xFFFFFFFFu, 1},
        {"huge height", Layout::Indexed256, 1, 0x80000000u},
        {"true colour 65535 wide: BytesPerLine 65536", Layout::TrueColour, 65535, 1},
        {"true colour 65536 wide", Layout::TrueColour, 65536, 1},
        {"256 colours 65535 wide: BytesPerLine 65536", Layout::Indexed256, 65535, 1},
        {"grey 65536 wide", Layout::Grey256, 65536, 1},
    };
    testhost::Library& lib = testhost::sharedLibrary();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t blocksBefore = lib.stats ? lib.heapStats().liveBlocks : 0;
        HostImage image = blankImage(r.layout, 1, 1);  // no pixels are passed for a refused image
        image.desc.width = r.width;
        image.desc.height = r.height;
        WriteOptions options;
        options.writeRows = false;
        const Written w = writeImage(image, options);
        EXPECT_EQ(w.begun, 0);
        EXPECT_TRUE(w.calls.empty()) << "the stream was called";
        EXPECT_TRUE(testhost::changedBytes(&w.layout, sizeof w.layout).empty()) << "the layout record changed";
        if (lib.stats) {
            EXPECT_EQ(lib.heapStats().liveBlocks, blocksBefore);
        }
    }
}

// The largest sizes that fit are written, with Xmax and Ymax 0xFFFF.
TEST(WriterSizes, LargestSizesThatFitAreWritten) {
    struct Row {
        Layout layout;
        uint32_t width, height;
    };
    const Row rows[] = {
        {Layout::Mono, 65536, 1}, {Layout::Colours16, 65536, 1}, {Layout::TrueColour, 65534, 1},
        {Layout::Indexed256, 65534, 1}, {Layout::Grey256, 1, 65536},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(layoutName(r.layout)) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
        HostImage image = blankImage(r.layout, r.width, r.height);
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        EXPECT_EQ(w.linesAnswered, r.height);
        EXPECT_EQ(pcx::loadU16(&w.file[8]), r.width - 1);
        EXPECT_EQ(pcx::loadU16(&w.file[10]), r.height - 1);
        EXPECT_EQ(w.writes.size(), 1 + r.height + (r.layout >= Layout::Indexed256 ? 2u : 0u));
    }
}

}  // namespace
