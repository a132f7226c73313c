// The plan of a read, made once from the parsed header when the file is opened: the layout,
// every size, where the palette comes from, and the row functions chosen for this processor.
// Or, for a header the reader does not open, the check that refused it.
#pragma once

#include <cstdint>

#include "pcx/header.h"
#include "pcx/kernels.h"
#include "pcx/unpack.h"

namespace pcx {

// One value per check a header can fail.
enum class ReadRefusal : uint8_t {
    None = 0,
    NegativeWidth,       // Xmax more than one below Xmin
    NegativeHeight,      // Ymax more than one below Ymin
    NoBitsPerPixel,      // BitsPerPixel 0
    NoPlanes,            // NPlanes 0
    LayoutNotSupported,  // bits x planes is neither 1, 4 or 8 bits nor 8 bits x 3 planes
};

// A short text for tools and tests, such as "layout not supported".
const char* readRefusalText(ReadRefusal refusal);

// How a scanline becomes a row.
enum class ReadLayout : uint8_t {
    Direct8,        // 8 bits x 1 plane: the scanline is the row
    Rgb24,          // 8 bits x 3 planes
    Mono1,          // 1 bit x 1 plane
    Packed4,        // 4 bits x 1 plane
    Planar1x4,      // 1 bit x 4 planes
    GeneralPlanes,  // any other split of 1, 4 or 8 bits into planes
};

// Where the palette comes from.
enum class PaletteSource : uint8_t {
    None,                // true colour
    BlackAndWhite,       // 1 bit of colour: black, white
    HeaderColormap,      // 4 bits of colour: the header's 16 entries
    Trailer,             // 8 bits of colour: the file's last 768 bytes
    GreyRamp,            // 1 or 4 bits of grey: a ramp, the last entry white
    ColourTrailerIfAny,  // 8 bits of grey: a colour trailer found at the end makes it indexed
};

struct ReadPlan {
    ReadLayout layout;
    ScanlineShape shape;    // width in pixels
    uint32_t height;
    uint32_t pixelBits;     // bits per plane x planes
    uint32_t bitDepth;      // as delivered: 8, or 24 for true colour
    uint32_t colorType;     // ColorRgb, ColorIndexed or ColorGray, before any trailer is probed
    uint32_t lineBytes;     // one coded scanline, all planes
    uint32_t rowBytes;      // what ReadLines writes to each row; 0 leaves the row untouched
    PaletteSource palette;
    uint32_t paletteCount;  // entries, 0 for none (before any trailer is probed)
    ExpandFn expand;        // codes, or plain bytes for Encoding 0, into a scanline
    bool expandIntoRow;     // the scanline is expanded straight into the row
    ExpandLinesFn expandLines;  // coded scanlines that are the rows, into rows laid end to end; else null
    UnpackFn unpack;        // the scanline into the row; null when there is nothing to unpack
    UnpackFn unpackMany;    // the same, for a call of more rows than the caches keep (kManyRowsBytes)
};

// A call asking for rows of more bytes than this in all takes the plan's unpackMany: by the time
// it returns, its first rows have left the caches anyway, and stores that skip them save memory
// the read of every line they write (a third of a true-colour decode's traffic).
constexpr uint64_t kManyRowsBytes = uint64_t{16} << 20;

struct ReadPlanResult {
    ReadRefusal refusal;
    ReadPlan plan;  // meaningful when refusal is None
    bool ok() const { return refusal == ReadRefusal::None; }
};

ReadPlanResult planRead(const Header& header, const Kernels& kernels);

// The expansion of a file stored without run-length coding (Encoding 0): the bytes themselves,
// as many as the scanline has left. Same contract as expandCodes.
size_t copyPlainBytes(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);

}  // namespace pcx
