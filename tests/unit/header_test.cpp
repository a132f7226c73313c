// The header record: every field at its offset, little-endian, both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "pcx/header.h"

namespace {

TEST(Header, ParsesEveryFieldAtItsOffset) {
    uint8_t b[pcx::kHeaderSize];
    // The values i * 7 + 1, cut to 8 bits, do not repeat within the header because 7 is odd, so a
    // field read from the wrong offset or with its bytes swapped fails. Bytes 4 and 5 are 29 and
    // 36, which makes xmin 9245.
    for (size_t i = 0; i < sizeof b; i++) b[i] = static_cast<uint8_t>(i * 7 + 1);
    pcx::Header h = pcx::parseHeader(b);
    EXPECT_EQ(h.manufacturer, b[0]);
    EXPECT_EQ(h.version, b[1]);
    EXPECT_EQ(h.encoding, b[2]);
    EXPECT_EQ(h.bitsPerPixel, b[3]);
    EXPECT_EQ(h.xmin, b[4] | b[5] << 8);
    EXPECT_EQ(h.ymin, b[6] | b[7] << 8);
    EXPECT_EQ(h.xmax, b[8] | b[9] << 8);
    EXPECT_EQ(h.ymax, b[10] | b[11] << 8);
    EXPECT_EQ(h.hDpi, b[12] | b[13] << 8);
    EXPECT_EQ(h.vDpi, b[14] | b[15] << 8);
    EXPECT_EQ(0, std::memcmp(h.colormap, b + 16, 48));
    EXPECT_EQ(h.reserved, b[64]);
    EXPECT_EQ(h.nPlanes, b[65]);
    EXPECT_EQ(h.bytesPerLine, b[66] | b[67] << 8);
    EXPECT_EQ(h.paletteInfo, b[68] | b[69] << 8);
    EXPECT_EQ(h.hScreenSize, b[70] | b[71] << 8);
    EXPECT_EQ(h.vScreenSize, b[72] | b[73] << 8);
    EXPECT_EQ(0, std::memcmp(h.filler, b + 74, 54));

    uint8_t rebuilt[pcx::kHeaderSize];
    // Every byte must come back, the reserved byte and the filler included, so neither function
    // may drop or normalise a field.
    pcx::buildHeader(h, rebuilt);
    EXPECT_EQ(0, std::memcmp(rebuilt, b, sizeof b));
}

TEST(Header, SizeFromInclusiveEdges) {
    struct Row {
        uint16_t min, max;
        int32_t size;
    } rows[] = {
        {0, 0, 1}, {5, 4, 0}, {5, 3, -1}, {0, 65535, 65536}, {65535, 0, -65534}, {4, 10, 7},
    };
    // Size is max - min + 1 in signed 32 bits: 65535..0 gives -65534, and 0..65535 gives 65536,
    // one more than 16 bits can hold.
    for (const Row& r : rows) {
        pcx::Header h{};
        h.xmin = h.ymin = r.min;
        h.xmax = h.ymax = r.max;
        EXPECT_EQ(pcx::headerWidth(h), r.size) << r.min << ".." << r.max;
        EXPECT_EQ(pcx::headerHeight(h), r.size);
    }
}

}  // namespace
