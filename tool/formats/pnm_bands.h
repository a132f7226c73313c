// Raw netpbm encode inputs read a band of rows at a time: the picture is never held whole, so
// an 8192 x 8192 encode touches a few megabytes of fresh memory instead of hundreds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tool/formats/colour_count.h"
#include "tool/formats/picture.h"
#include "tool/formats/plugin_host.h"
#include "tool/formats/pnm_io.h"
#include "tool/formats/source_desc.h"

namespace pcxtool {

// A PBM, PGM or PPM of raw bits or 8-bit samples with the layout it is written in, chosen as
// arrangeForLayout chooses it for the whole picture (so the file written is the same), from one
// pass over the rows where the colours decide it; the rows are read again for the plug-in.
class PnmBands {
public:
    // The input file open at fd (its first bytes already in `start`), or held in memory whole
    // (fd -1, start and held the same bytes).
    // Nothing when the input is not such a file, or the request is one this path leaves to the
    // whole picture (mono, rgb, 16 for grey and bitmaps, 256 for bitmaps); may throw
    // LayoutRefused, or ToolError when the file cannot be read.
    static std::unique_ptr<PnmBands> open(int fd, std::span<const uint8_t> start, std::span<const uint8_t> held,
                                          LayoutRequest request);
    ~PnmBands();
    PnmBands(const PnmBands&) = delete;
    PnmBands& operator=(const PnmBands&) = delete;

    // What the file is written from: size, kind and palette (no pixels).
    const Picture& shape() const { return shape_; }
    Picture& shape() { return shape_; }
    PcxLayout layout() const { return layout_; }
    // The rows in the plug-in's form; valid while this lives.
    RowBands bands();
    // Bytes held for the rows (for a batch's memory budget).
    uint64_t heldBytes() const { return storedSize_ + convertedSize_; }

private:
    PnmBands(int fd, std::span<const uint8_t> held, const RawPnmRows& rows);
    void arrange(LayoutRequest request);
    // Rows first .. first + count - 1 as stored: from memory where held, else read into stored_.
    const uint8_t* storedRows(uint32_t first, uint32_t count);
    const uint8_t* convertedRows(uint32_t first, uint32_t count);
    void reserveConverted(size_t rowBytes);  // room for a band of converted rows

    enum class Conversion { None, SpreadBits, GreyToIndex, SwapRedBlue, RgbToIndex };

    int fd_;
    std::span<const uint8_t> held_;
    RawPnmRows rows_;
    uint32_t bandRows_ = 1;
    Picture shape_;
    PcxLayout layout_ = PcxLayout::TrueColour;
    Conversion conversion_ = Conversion::None;
    std::array<uint8_t, 256> greyIndex_{};
    std::unique_ptr<RgbIndexer> indexer_;
    // Bands read from the file, and bands converted; neither zeroed, as each is written before it is read.
    std::unique_ptr<uint8_t[]> stored_, converted_;
    size_t storedSize_ = 0, convertedSize_ = 0;
};

}  // namespace pcxtool
