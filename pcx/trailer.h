// The 256-colour trailer: 0x0C then 256 entries of red, green, blue, the last 769 bytes of a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"

namespace pcx {

constexpr uint8_t kTrailerMarker = 0x0C;
constexpr size_t kTrailerEntries = 256;
constexpr size_t kTrailerPaletteBytes = kTrailerEntries * 3;    // 768
constexpr size_t kTrailerSize = 1 + kTrailerPaletteBytes;       // 769

// Entries given as red, green, blue triples, into PaletteEntry (blue, green, red, 0).
void paletteFromRgb(const uint8_t* rgb, size_t entries, PaletteEntry* out);
// The 768 palette bytes of a trailer: the entries' red, green, blue, or the grey ramp k, k, k.
void trailerPaletteBytes(const PaletteEntry* entries, bool hasPalette, uint8_t (&out)[kTrailerPaletteBytes]);
// True when every entry k is (k, k, k) or every byte is 0: a trailer that adds nothing to grey.
bool isGreyRampOrEmpty(const uint8_t (&rgb)[kTrailerPaletteBytes]);

}  // namespace pcx
