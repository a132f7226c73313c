// The plan of a write, made once from the host's description when the write begins: one of the
// four layouts the writer produces, every size, the header fields, and the row functions chosen
// for this processor. Or, for a description the header cannot hold, the check that refused it.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "pcx/header.h"
#include "pcx/kernels.h"
#include "pcx/pack.h"

namespace pcx {

// One value per check a description can fail.
enum class WriteRefusal : uint8_t {
    None = 0,
    NoWidth,               // width 0
    NoHeight,              // height 0
    WidthTooLarge,         // above 65536
    HeightTooLarge,        // above 65536
    BytesPerLineTooLarge,  // the width needs more than 65535 bytes a plane
};

// A short text for tools and tests, such as "width too large".
const char* writeRefusalText(WriteRefusal refusal);

enum class PackLayout : uint8_t {
    TrueColour,  // 8 bits x 3 planes, from blue, green, red pixels
    Monochrome,  // 1 bit x 1 plane
    Colours16,   // 4 bits x 1 plane, two pixels a byte
    Colours256,  // 8 bits x 1 plane, with the trailer
};

// The layout for the host's bits per pixel and palette count: 24 bits are true colour, else 2
// entries are monochrome, 16 entries 16 colours, anything else 256 colours.
struct LayoutChoice {
    PackLayout layout;
    uint8_t bitsPerPixel;  // per plane, as the header says
    uint8_t planes;
    uint16_t paletteInfo;
    uint64_t bytesPerLine;  // what width pixels need, rounded up to even; may exceed 16 bits
};
LayoutChoice chooseLayout(uint32_t bitsPerPixel, uint32_t paletteCount, uint32_t width);

struct WritePlan {
    LayoutChoice choice;
    uint32_t width, height;
    uint32_t lineBytes;    // planes x BytesPerLine
    uint64_t packBytes;    // the coded scanline's worst case
    PackShape packShape;   // width, BytesPerLine, and whether monochrome bits are inverted
    PackFn pack;           // the row into the line buffer's planes; null: the row is the plane
    EncodeFn encode;       // one plane into codes
    bool appendTrailer;    // the 256-colour layout ends with the palette
};

struct WritePlanResult {
    WriteRefusal refusal;
    WritePlan plan;  // meaningful when refusal is None
    bool ok() const { return refusal == WriteRefusal::None; }
};

WritePlanResult planWrite(const SourceDesc& desc, const Kernels& kernels);

// The header of the planned file: sizes and layout from the plan, the resolution as given, and
// for 16 colours and monochrome the header's colour map from the host's palette (monochrome:
// both entries, swapped when the plan inverts, so a stored 0 is always the entry with the smaller
// blue byte and the map says what each stored bit means).
Header headerFor(const WritePlan& plan, const SourceDesc& desc, uint32_t xResolution, uint32_t yResolution);

}  // namespace pcx
