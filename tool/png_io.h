// PNG files through libspng: a picture to PNG bytes, PNG bytes to a picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tool/picture.h"

namespace pcxtool {

// Palette pictures become palette PNGs with their indices as they are (1, 4 or 8 bits, by
// palette size), grey 8-bit grey, RGB 8-bit RGB; a known resolution goes into pHYs.
std::vector<uint8_t> encodePng(const Picture& picture);

// Any PNG: alpha and transparency are dropped and 16-bit samples cut to their high byte, each
// with a warning; sub-byte grey is scaled to 8 bits; pHYs in pixels per metre gives the dpi.
Picture decodePng(std::span<const uint8_t> bytes, Warnings& warnings);

bool looksLikePng(std::span<const uint8_t> bytes);

}  // namespace pcxtool
