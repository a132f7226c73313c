// The Adler-32 that ends a PNG's zlib data, computed by the tool from the rows libspng hands
// back: zlib's own check sums the bytes as it inflates them, at a third of the speed of the
// vector loop here, and is the largest cost of reading a big palette PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pcxtool {

// The Adler-32 of zlib (RFC 1950) carried over n more bytes; `adler` is the value of the bytes
// before, 1 for none.
uint32_t zlibAdler32(uint32_t adler, const uint8_t* bytes, size_t n);

// A PNG's rows, unfiltered, in the order of its data (a plain image: one pass), filtered again
// as each row's filter byte says and summed with that byte: the Adler-32 of the inflated data.
class PngDataAdler {
public:
    // rowBytes: a row of the PNG without its filter byte; pixelBytes: the filters' step (1 below
    // 8 bits a pixel).
    PngDataAdler(size_t rowBytes, size_t pixelBytes);

    // The next row, whose filter byte is `filter` (0 to 4, as libspng has checked);
    // nextIsFiltered: the row after it is filtered against this one (Up, Average or Paeth), so
    // this one is kept.
    void addRow(uint8_t filter, const uint8_t* row, bool nextIsFiltered);
    uint32_t value() const { return adler_; }
    size_t heldBytes() const { return 2 * rowBytes_; }

private:
    size_t rowBytes_, pixelBytes_;
    std::unique_ptr<uint8_t[]> previous_, filtered_;  // the previous row when kept; zeros before the first
    uint32_t adler_ = 1;
};

}  // namespace pcxtool
