// The layouts the plug-in declines by design (OpenRead refuses them) that pcxtool reads itself,
// through the format library's header record, run-length expander and unpackers, the ones the
// plug-in's reader uses:
//  - 2 bits x 1 plane (CGA files, `ppmtopcx -packed`) and 1 bit x 2 or 3 planes (`ppmtopcx`'s 3 to
//    8 colours): 4 or 8 colours, entries 0 .. 3 or 0 .. 7 of the header's colour map, whatever
//    Version and PaletteInfo say, as ImageMagick, netpbm and FFmpeg read them;
//  - 8 bits x 4 planes: red, green, blue and alpha, as ImageMagick writes a picture with alpha.
// 24 bits in one plane, which no other reader opens either, stays refused.
// The rows go to the same RowSink as the plug-in's, so every rule of a decode applies to them.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"
#include "tool/formats/plugin_host.h"

namespace pcxtool {

// "2 bits x 1 plane", "1 bit x 3 planes".
std::string layoutWords(uint32_t bitsPerPixel, uint32_t planes);

// Whether pcxtool reads a file of this header's layout when the plug-in declines it.
bool readsDeclinedLayout(const HeaderFacts& header);

// What `info` reports of such a file (read from stream, the same input the plug-in was given):
// the header's size, resolution and layout, and what pcxtool delivers (palette or RGBA).
PcxReport inspectDeclinedLayout(HostStream& stream, const HeaderFacts& header);

// Decodes such a file into the sink a band of rows at a time, as Plugin::decodeRows decodes the
// plug-in's: rows the data does not reach are 0. Returns the rows decoded completely from file
// data. ToolError for a picture the tool does not hold.
uint32_t decodeDeclinedLayout(HostStream& stream, const HeaderFacts& header, RowSink& sink);

}  // namespace pcxtool
