// A PCX file that ends early is decoded with its missing rows as 0, but the rows its header
// promises may be far more than its bytes can hold: 500 bytes can claim a picture of gigabytes.
// From the file's size the most rows its data can hold are known before any is decoded, and a
// picture whose zero-filled rows would pass kLargestFill is refused unless asked for.
#pragma once

#include <cstdint>

#include "tool/formats/picture.h"
#include "tool/formats/plugin_host.h"

namespace pcxtool {

// The most bytes of pixels (the picture's, 1 or 3 a pixel) zero-filled without --fill-missing.
constexpr uint64_t kLargestFill = uint64_t{256} << 20;

// The most scanlines a file of fileBytes with this header can hold complete. A scanline is
// BytesPerLine x NPlanes bytes and the plug-in clips a run at its end, so every scanline takes
// its own codes: at least 2 bytes for each 63 of it (a count and a value), 1 or 2 for the rest;
// a raw file takes the scanline's bytes as they are.
uint64_t mostRowsHeld(const HeaderFacts& header, uint64_t fileBytes);

// ToolError when the rows the file cannot hold are more than kLargestFill bytes of `shape`.
void refuseLargeFill(const HeaderFacts& header, const Picture& shape, uint64_t fileBytes);

}  // namespace pcxtool
