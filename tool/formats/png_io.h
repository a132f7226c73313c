// PNG files through libspng: a picture to PNG bytes, PNG bytes to a picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tool/formats/picture.h"
#include "tool/formats/png_deflate_bands.h"

struct spng_ctx;

namespace pcxtool {

// Palette pictures become palette PNGs with their indices as they are (1, 2, 4 or 8 bits, by
// palette size), grey 8-bit grey, RGB 8-bit RGB, RGBA 8-bit RGBA; a known resolution goes into pHYs.
std::vector<uint8_t> encodePng(const Picture& picture);

// The same a band of rows at a time: each piece of the file goes to `put` as it is made.
class PngRowWriter {
public:
    using Put = std::function<void(const uint8_t* bytes, size_t n)>;
    // Writes the chunks before the pixels; ToolError for a shape a PNG cannot hold.
    PngRowWriter(const Picture& shape, Put put, PngDeflateSettings deflate = {});
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // The next count rows of shape.rowBytes(), packed; the last row ends the file.
    void rows(const uint8_t* rows, uint32_t count);

private:
    static int output(::spng_ctx* ctx, void* user, void* bytes, size_t n);
    void check(int rc, const char* what);

    ::spng_ctx* ctx_ = nullptr;
    Put put_;
    std::exception_ptr failed_;  // what `put` threw, held across the library's C frames
    uint32_t width_ = 0, bits_ = 8;
    size_t rowBytes_ = 0, pngRowBytes_ = 0;
    std::unique_ptr<uint8_t[]> packed_;  // one row, for palettes of fewer than 8 bits
    std::unique_ptr<PngDeflateBands> data_;  // the image data and IEND
};

// Any PNG: alpha and transparency are dropped and 16-bit samples cut to their high byte, each
// with a warning; sub-byte grey is scaled to 8 bits; pHYs in pixels per metre gives the dpi.
// The header is checked first (checkPictureShape, IDAT data enough for the size, then `accept`
// with the palette read), then the rows are decoded one at a time into the picture, whose pixels
// wait for their part of `budget`; each row is given to the RowCheck `accept` returns once it is
// whole (as it is decoded, or for an interlaced image once every pass is).
Picture decodePng(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget = nullptr,
                  const ShapeCheck& accept = {});

bool looksLikePng(std::span<const uint8_t> bytes);

// A palette PNG that is not interlaced, its rows decoded a band at a time as the caller asks for
// them (8-bit indices are already the picture's rows; fewer bits are spread through one row),
// from a file read through one small window or from bytes held whole: neither the file nor the
// picture is held whole.
class PngBands {
public:
    // The PNG open at fd (size bytes) or, with fd -1, held in `held`. Nothing when it is not such
    // a PNG or its header would be refused (decodePng then reads it whole and says why); the
    // shape's palette and resolution are read, and the warnings decodePng would give are added.
    // Checked refuses a PNG whose critical chunks' CRCs do not match (ToolError); Unchecked reads
    // no CRC, for a first pass whose file a checked second pass reads again before anything is kept.
    enum class Checksums { Checked, Unchecked };
    static std::unique_ptr<PngBands> open(int fd, uint64_t size, std::span<const uint8_t> held, Warnings& warnings,
                                          Checksums checksums = Checksums::Checked);
    ~PngBands();
    PngBands(const PngBands&) = delete;
    PngBands& operator=(const PngBands&) = delete;

    const Picture& shape() const { return shape_; }
    Picture& shape() { return shape_; }
    // Decodes the next count rows into out (shape().rowBytes() each); ToolError for damaged data.
    void rows(uint8_t* out, uint32_t count);
    // From now on each index v is given as remap[v].
    void remapIndices(const std::array<uint8_t, 256>& remap);
    // Decodes the next count rows only to mark which indices they use (for a count before the
    // rows are coded, by a second PngBands of the same file); not after remapIndices.
    void markIndices(std::array<bool, 256>& used, uint32_t count);
    // Bits an index: every index below 1 << depth() may occur.
    uint8_t depth() const { return depth_; }
    uint64_t heldBytes() const { return kWindowBytes + pngRowBytes_; }

private:
    PngBands() = default;
    static int readFromFile(::spng_ctx* ctx, void* user, void* into, size_t n);
    // The next row in the PNG's own form into `into` (bytes long); ToolError for damaged data.
    void decodeRow(uint8_t* into, size_t bytes);
    void buildSpreadTable();

    static constexpr size_t kWindowBytes = size_t{1} << 18;
    ::spng_ctx* ctx_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0, pos_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowStart_ = 0, windowFill_ = 0;
    Picture shape_;
    uint8_t depth_ = 8;
    size_t pngRowBytes_ = 0;
    std::unique_ptr<uint8_t[]> packed_;  // one row of fewer than 8 bits an index
    std::unique_ptr<uint8_t[]> counted_;  // one row of 8-bit indices, for markIndices
    uint8_t spread_[256][8] = {};  // below 8 bits: each packed byte's indices, leftmost first
    std::array<uint8_t, 256> remap_{};
    bool remapped_ = false;
    uint32_t nextRow_ = 0;
    bool started_ = false;
};

}  // namespace pcxtool
