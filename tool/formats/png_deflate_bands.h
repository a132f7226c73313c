// A PNG's image data written in bands, each deflated on its own thread, as pigz does for gzip:
//
//   zlib header | band 0: deflate, sync flush | band 1: primed, deflate, sync flush | ...
//               | last band: primed, deflate, finish | Adler-32 of all the filtered rows
//
// A band is kBandBytes of rows (at least one row). Each is filtered and deflated by zlib alone,
// primed (deflateSetDictionary) with the last 32 KB of the filtered rows before it, which the band
// filters again from the unfiltered rows it is given: no band waits for another. A sync flush ends
// every band but the last on a byte boundary with no final block, so the pieces join into one
// stream; the check sums join with adler32_combine. Each band becomes one IDAT chunk; IEND follows
// the last. The bytes are the same whatever the number of threads.
//
// libdeflate cannot deflate a band: it ends every buffer with a final block and takes no
// dictionary, so it could only deflate a whole image on one thread. Measured on one core over the
// filtered rows of bench/peers' pictures, whole: the 4096² palette photo, libdeflate level 6
// 6.25 MB in 238 ms against zlib level 6 6.32 MB in 661 ms; the 8192² flat palette picture 2.49 MB
// in 258 ms against 2.31 MB in 746 ms (7.7% larger, past 1% of Pillow's 2.31 MB); the 24-bit photo
// 26.17 MB in 578 ms against zlib's Z_RLE 25.78 MB in 281 ms. zlib in bands on 15 cores takes
// 50-80 ms for each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tool/formats/png_filters.h"

namespace pcxtool {

// zlib's levels: 0 stores, 1 is fastest, 9 smallest (photo-like grey and colour bands are coded
// as runs at every level but 0, see strategyFor). The default is zlib's own, the first level that
// keeps the files of bench/peers within 1% of Pillow's: on its 4096² palette photo level 3 is 4%
// larger, level 6 0.1% (6.33 MB in 0.69 s on one core; level 9 6.28 MB in 1.57 s), on its 8192²
// flat palette picture level 3 is 47% larger, level 6 0.3% (2.32 MB in 0.78 s; level 9 2.04 MB
// in 7.3 s).
inline constexpr int kDefaultPngLevel = 6;

struct PngDeflateSettings {
    int level = kDefaultPngLevel;
    unsigned threads = 1;  // bands deflated at once; 1 deflates each band as it is complete
};

class PngDeflateBands {
public:
    using Put = std::function<void(const uint8_t* bytes, size_t n)>;
    // rowBytes: a row in the PNG's form without its filter byte; pixelBytes: the filters' step.
    PngDeflateBands(size_t rowBytes, uint32_t height, size_t pixelBytes, PngFilterChoice filters,
                    PngDeflateSettings settings, Put put);
    ~PngDeflateBands();
    PngDeflateBands(const PngDeflateBands&) = delete;
    PngDeflateBands& operator=(const PngDeflateBands&) = delete;

    // The next row in the PNG's form; after the image's last row the data and IEND are written.
    void row(const uint8_t* pngRow);

    static constexpr size_t kBandBytes = size_t{1} << 18;

private:
    struct Band;
    class Pool;
    void submit(bool last);
    void writeOldest();
    std::unique_ptr<Band> spareBand();

    size_t rowBytes_, pixelBytes_;
    uint32_t height_, rowsIn_ = 0;
    PngFilterChoice filters_;
    int level_;
    Put put_;
    uint32_t bandRows_, leadRows_;
    std::unique_ptr<Band> filling_;
    std::vector<std::unique_ptr<Band>> inFlight_;  // given out and not yet written, oldest first
    std::unique_ptr<Band> spare_;  // the last band written, for its buffers
    std::unique_ptr<Pool> pool_;  // after inFlight_: its threads stop before the bands go
    uint32_t adler_ = 1;
};

}  // namespace pcxtool
