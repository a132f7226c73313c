// Turning one expanded scanline (all planes, plane 0 first) into the host's row form: one byte
// per pixel, or blue, green, red for true colour. Each layout has its own unpacker of one
// signature; the read plan picks one when the file is opened.
#pragma once

#include <cstdint>

namespace pcx {

struct ScanlineShape {
    uint32_t bitsPerPlane;
    uint32_t planes;
    uint32_t planeBytes;  // BytesPerLine
    uint32_t width;       // pixels
};

// Writes the row's bytes (the read plan's rowBytes) from the scanline in line; pixels the
// scanline does not hold become 0. The line buffer has slack after the scanline, so an unpacker
// may read a little past it.
using UnpackFn = void (*)(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

void unpackRgb24(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);      // 8 bits x 3 planes
void unpackMono1(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);      // 1 bit x 1 plane
void unpackPacked4(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);    // 4 bits x 1 plane
void unpackPlanar1x4(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);  // 1 bit x 4 planes
// The plain per-pixel bit-plane unpacker that every layout of 1, 4 or 8 bits reduces to; it
// serves the splits no faster unpacker has, and the faster ones give the same rows. It unpacks
// any split of at most 8 bits a pixel the same way, 2 bits x 1 plane and 1 bit x 2 or 3 planes
// among them (layouts the plug-in does not open, which pcxtool reads itself).
void unpackGeneralPlanes(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

// 8 bits x 4 planes (red, green, blue, alpha) as red, green, blue, alpha bytes, 4 x width in all.
// Not a host row form (the plug-in does not open this layout): pcxtool reads such files itself.
void unpackRgba32(const ScanlineShape& shape, const uint8_t* line, uint8_t* row);

// Pixels the scanline holds: BytesPerLine x 8 / bits per plane.
inline uint64_t pixelsHeld(const ScanlineShape& s) { return uint64_t{s.planeBytes} * 8 / s.bitsPerPlane; }

// Bytes a row of the general unpacker receives: the scanline when the planes make 8 bits, else a
// byte per pixel.
inline uint64_t generalRowBytes(const ScanlineShape& s) {
    return s.bitsPerPlane * s.planes == 8 ? uint64_t{s.planeBytes} * s.planes : s.width;
}

// n pixels of three planes (red, green, blue) as blue, green, red bytes; the tail of every
// true-colour unpacker.
void interleaveRgbPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t n, uint8_t* row);

}  // namespace pcx
