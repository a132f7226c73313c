// PNG row filters for the writer. Every row of a PNG's image data starts with a filter byte:
//
//   None   x            Sub   x - a          Up   x - b
//   Paeth  x - the one of a, b, c nearest to a + b - c (a on a tie, then b)
//
// where x is the byte, a the byte one pixel to its left, b the byte above and c the byte above a
// (0 outside the image). The writer chooses once per image how its rows are filtered, as fast
// encoders do: palette indices and packed rows are left as they are (a difference of indices means
// nothing, and None compresses them best); grey and colour rows take, row by row, whichever of
// None, Sub, Up and Paeth gives the smallest sum of the filtered bytes read as signed numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pcxtool {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

enum class PngFilterChoice : uint8_t {
    None,      // every row unfiltered: palette and packed rows
    Adaptive,  // per row, the filter of the smallest sum of signed bytes: 8-bit grey and colour
};

// rowBytes: one row without its filter byte; pixelBytes: the bytes a pixel (1 below 8 bits).
class PngRowFilter {
public:
    PngRowFilter(PngFilterChoice choice, size_t rowBytes, size_t pixelBytes);

    // Writes the filter byte and the filtered row (rowBytes + 1 bytes) to out; previous is the
    // row above, nullptr for the image's first row.
    void filter(const uint8_t* row, const uint8_t* previous, uint8_t* out);

private:
    PngFilterChoice choice_;
    size_t rowBytes_, pixelBytes_;
    std::unique_ptr<uint8_t[]> zeros_;       // the row above the first
    std::unique_ptr<uint8_t[]> candidates_;  // Sub, Up and Paeth of one row, for Adaptive
};

}  // namespace pcxtool
