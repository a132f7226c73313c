// Turning one expanded scanline (all planes, plane 0 first) into the host's row form: one byte
// per pixel, or blue, green, red for true colour. Each layout has its own unpacker, chosen once
// when the file is opened from its bits per plane and plane count.
#pragma once

#include <cstdint>

enum class UnpackKind : uint32_t {
    Refused = 0,   // not a layout the reader opens
    Direct8,       // 8 bits x 1 plane: the scanline is the row, expanded straight into it
    Rgb24,         // 8 bits x 3 planes
    Mono1,         // 1 bit x 1 plane
    Packed4,       // 4 bits x 1 plane
    Planar1x4,     // 1 bit x 4 planes
    GeneralPlanes, // any other split of 1, 4 or 8 bits into planes
};

// The unpacker for a file's BitsPerPixel and NPlanes. 24 bits are read only as 8 x 3.
UnpackKind chooseUnpack(uint32_t bitsPerPlane, uint32_t planes);

struct ScanlineShape {
    uint32_t bitsPerPlane;
    uint32_t planes;
    uint32_t planeBytes;  // BytesPerLine
    uint32_t width;       // pixels
};

// Bytes a row receives for the layout: the scanline for 8 bits, else a byte (three for true
// colour) per pixel.
uint64_t rowBytesDelivered(UnpackKind kind, const ScanlineShape& shape);

// Writes exactly rowBytesDelivered bytes to row from the scanline in line; pixels the scanline
// does not hold become 0. Never used for Direct8.
void unpackScanline(UnpackKind kind, const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

// The plain per-pixel bit-plane unpacker that every layout of 1, 4 or 8 bits reduces to; the
// faster unpackers give the same rows.
void unpackGeneralPlanes(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
