// What a PCX file's first 128 bytes say, read by the format library: the facts pcxtool reports
// beside the plug-in's, and the layouts it reads itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/read_plan.h"

namespace pcxtool {

// What the PCX header itself says (the plug-in does not report these).
struct HeaderFacts {
    bool complete = false;  // all 128 bytes were there
    bool multiPage = false; // the file is a DCX container of PCX pages
    // A colour 8-bit file whose 769th byte from the end is not the 0x0C that starts the
    // palette: the plug-in still takes the last 768 bytes as the palette, so colours may be wrong.
    bool paletteMissing = false;
    uint32_t version = 0, encoding = 0, bitsPerPixel = 0, planes = 0, bytesPerLine = 0;
    int32_t width = 0, height = 0;
    pcx::ReadRefusal refusal = pcx::ReadRefusal::None;  // the check the header fails, if any
};

// The facts of a header of which `got` bytes (at most 128) were read; the rest count as 0.
HeaderFacts headerFactsOf(const uint8_t* bytes, size_t got);

}  // namespace pcxtool
