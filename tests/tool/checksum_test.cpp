// pcxtool's checksum loops against zlib's: the PNG CRC-32 and the Adler-32 at every length past
// the loops' steps and reduction runs, whole and in two pieces, and the Adler-32 of rows filtered
// again (PngDataAdler) against zlib's sum of the same rows as an encoder filters them. The tool
// picks each loop by the processor: natively this runs the widest, and the CI stage of emulated
// processors runs it again where only the narrower loops or the plain ones exist.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "tool/png_checksum.h"
#include "tool/png_data_adler.h"

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::vector<size_t> lengths() {
    std::vector<size_t> out;
    for (size_t n = 0; n <= 600; n++) out.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 2047u, 5535u, 5551u, 5552u, 5553u, 5584u, 11104u, 11105u, 20000u})
        out.push_back(n);
    return out;
}

TEST(Checksums, MatchZlibAtEveryLengthAndAlignment) {
    const std::vector<uint8_t> bytes = noise(20000 + 64, 7);
    const std::vector<uint8_t> full(3 * 5552 + 77, 0xFF);  // the largest sums the reduction must hold
    for (const std::vector<uint8_t>* source : {&bytes, &full})
        for (size_t n : lengths())
            for (size_t offset : {0u, 1u, 13u}) {
                if (offset + n > source->size()) continue;
                const uint8_t* p = source->data() + offset;
                const uInt len = static_cast<uInt>(n);
                SCOPED_TRACE(testing::Message() << "length " << n << " offset " << offset);
                const size_t cut = n / 3;
                const uint32_t crc = static_cast<uint32_t>(crc32(0, p, len));
                EXPECT_EQ(pcxtool::pngCrc32(0, p, n), crc);
                EXPECT_EQ(pcxtool::pngCrc32(pcxtool::pngCrc32(0, p, cut), p + cut, n - cut), crc);
                const uint32_t adler = static_cast<uint32_t>(adler32(1, p, len));
                EXPECT_EQ(pcxtool::zlibAdler32(1, p, n), adler);
                EXPECT_EQ(pcxtool::zlibAdler32(pcxtool::zlibAdler32(1, p, cut), p + cut, n - cut), adler);
            }
}

// A row as an encoder filters it against the row above, `step` bytes a pixel.
std::vector<uint8_t> filtered(uint8_t filter, const std::vector<uint8_t>& row, const std::vector<uint8_t>& up,
                              size_t step) {
    std::vector<uint8_t> out(row.size());
    for (size_t i = 0; i < row.size(); i++) {
        const int a = i >= step ? row[i - step] : 0, b = up[i], c = i >= step ? up[i - step] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
        out[i] = static_cast<uint8_t>(row[i] - predicted[filter]);
    }
    return out;
}

TEST(Checksums, RowsFilteredAgainSumAsTheData) {
    const uint8_t order[] = {3, 0, 2, 4, 1, 4, 4, 0, 0, 2, 1, 3, 2, 2};  // each filter after each
    for (size_t rowBytes : {1u, 2u, 7u, 65u, 300u, 6007u})
        for (size_t step : {1u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << "row " << rowBytes << " step " << step);
            pcxtool::PngDataAdler sum(rowBytes, step);
            std::vector<uint8_t> data, up(rowBytes, 0);
            const size_t rows = sizeof order;
            for (size_t y = 0; y < rows; y++) {
                // Smooth rows with noise, as filters meet them.
                std::vector<uint8_t> row = noise(rowBytes, static_cast<uint32_t>(y + 1));
                for (size_t i = 0; i < rowBytes; i++) row[i] = static_cast<uint8_t>(i * 3 + y * 5 + (row[i] & 7));
                data.push_back(order[y]);
                const std::vector<uint8_t> f = filtered(order[y], row, up, step);
                data.insert(data.end(), f.begin(), f.end());
                sum.addRow(order[y], row.data(), y + 1 < rows && order[y + 1] >= 2);
                up = row;
            }
            EXPECT_EQ(sum.value(), static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size()))));
        }
}

}  // namespace
