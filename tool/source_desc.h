// The description of an image to be written, built so the plug-in picks the best PCX layout.
#pragma once

#include "host/host_records.h"
#include "tool/picture.h"

namespace pcxtool {

// True colour for RGB; for palette images their palette: a black-and-white pair as monochrome,
// up to 16 entries padded to 16 (the 16-colour layout), more padded to 256; grey as 8 bits
// without a palette, for which the plug-in writes a grey ramp. Palette images whose pixels reach
// past their palette are given the next larger layout, so no index spills into its neighbours.
SourceDesc describeForWriting(const Picture& picture);

}  // namespace pcxtool
