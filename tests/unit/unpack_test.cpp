// The unpackers of the layouts the plug-in does not open and pcxtool reads itself: 2 bits x 1
// plane and 1 bit x 2 or 3 planes through the general bit-plane unpacker, 8 bits x 4 planes
// through unpackRgba32. Each row: a scanline (plane 0 first) and the row it gives, pixels past
// BytesPerLine 0.
#include <gtest/gtest.h>

#include <vector>

#include "pcx/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Row {
    const char* name;
    pcx::ScanlineShape shape;
    Bytes line;
    Bytes expected;
};

Bytes unpacked(pcx::UnpackFn unpack, const Row& r) {
    Bytes line = r.line;
    line.resize(line.size() + 32, 0xEE);  // the slack the line buffer has
    Bytes row(r.expected.size(), 0xAA);
    unpack(r.shape, line.data(), row.data());
    return row;
}

TEST(UnpackDeclinedLayouts, GeneralPlanes) {
    const Row rows[] = {
        {"2 bits x 1: four pixels a byte, leftmost in the top bits", {2, 1, 2, 6}, {0b00011011, 0b11100000},
         {0, 1, 2, 3, 3, 2}},
        {"2 bits x 1: padding past the width is not read", {2, 1, 2, 3}, {0b11111111, 0b11111111}, {3, 3, 3}},
        {"2 bits x 1: BytesPerLine short of the width gives 0", {2, 1, 1, 6}, {0b01010101}, {1, 1, 1, 1, 0, 0}},
        {"1 bit x 2: plane k is bit k", {1, 2, 1, 8}, {0b11001100, 0b10101010}, {3, 1, 2, 0, 3, 1, 2, 0}},
        {"1 bit x 3: eight colours", {1, 3, 1, 8}, {0b10101010, 0b11001100, 0b11110000}, {7, 6, 5, 4, 3, 2, 1, 0}},
        {"1 bit x 3: odd width across a byte", {1, 3, 2, 9}, {0, 0x80, 0, 0x80, 0xFF, 0x80},
         {4, 4, 4, 4, 4, 4, 4, 4, 7}},
    };
    for (const Row& r : rows) EXPECT_EQ(unpacked(&pcx::unpackGeneralPlanes, r), r.expected) << r.name;
}

TEST(UnpackDeclinedLayouts, Rgba32) {
    const Row rows[] = {
        {"planes red, green, blue, alpha become interleaved", {8, 4, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 3, 5, 7, 2, 4, 6, 8}},
        {"padding byte of an odd width skipped", {8, 4, 2, 1}, {1, 0xEE, 3, 0xEE, 5, 0xEE, 7, 0xEE}, {1, 3, 5, 7}},
        {"BytesPerLine short of the width gives 0", {8, 4, 1, 2}, {9, 8, 7, 6}, {9, 8, 7, 6, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) EXPECT_EQ(unpacked(&pcx::unpackRgba32, r), r.expected) << r.name;
}

}  // namespace
