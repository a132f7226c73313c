// Small PCX files built by hand for tests: a header from named fields, coded scanlines, and an
// optional trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcx/header.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A header with the usual values: manufacturer 0x0A, version 5, encoding 1, the given layout and
// size, BytesPerLine large enough (rounded up to even), PaletteInfo 1.
pcx::Header makeHeader(uint8_t bitsPerPixel, uint8_t planes, uint32_t width, uint32_t height);

// The header's 128 bytes followed by the body bytes as given (already coded, or plain).
Bytes pcxFile(const pcx::Header& header, const Bytes& body);
// Appends 0x0C and 256 entries of red, green, blue.
void appendTrailer(Bytes& file, const Bytes& rgb768);
// The trailer body of a grey ramp (k, k, k), and of a distinct colour palette.
Bytes greyRampRgb();
Bytes colourRgb();

// Codes the planes of each scanline the simplest way: every byte as 0xC1 v when it is 0xC0 or
// more, else as itself (no runs), so a test's expected pixels come straight from its planes.
Bytes codeLiterally(const Bytes& scanlines);

std::string hexDump(const Bytes& bytes, size_t limit = 64);

}  // namespace testsupport
