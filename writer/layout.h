// The four layouts the writer produces, chosen from the host's bits per pixel and palette count.
#pragma once

#include <cstdint>

enum class PackKind : uint32_t {
    TrueColour = 0,  // 8 bits x 3 planes, from blue, green, red pixels
    Monochrome,      // 1 bit x 1 plane
    Colours16,       // 4 bits x 1 plane, two pixels a byte
    Colours256,      // 8 bits x 1 plane, with the trailer
};

struct WriteLayoutChoice {
    PackKind kind;
    uint8_t bitsPerPixel;
    uint8_t planes;
    uint32_t pixelBits;
    uint16_t paletteInfo;
    uint64_t bytesPerLine;  // what width pixels need, rounded up to even; may exceed 16 bits
};

WriteLayoutChoice chooseWriteLayout(uint32_t bitsPerPixel, uint32_t paletteCount, uint32_t width);
