/*
 * Packs one row into planes: the bytes that whole pixels fill come first, then the rest up to
 * planeBytes, so no byte keeps data from an earlier row.
 */
#include "writer/pack.h"

#include <cstring>

void packTrueColour(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + planeBytes;
    uint8_t* blue = planes + 2 * size_t{planeBytes};
    for (uint32_t i = 0; i < width; i++) {
        blue[i] = row[3 * size_t{i}];
        green[i] = row[3 * size_t{i} + 1];
        red[i] = row[3 * size_t{i} + 2];
    }
    for (uint32_t i = width; i < planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

void packMonochrome(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert, uint8_t* plane) {
    const uint8_t flip = invert ? 0xFF : 0x00;
    uint32_t whole = width / 8;
    for (uint32_t j = 0; j < whole; j++) {
        const uint8_t* p = row + 8 * size_t{j};
        // The cast below keeps 8 bits: a 2 in p[0] becomes 0x100 and is lost, while a 2 in p[1]
        // sets p[0]'s bit.
        unsigned v = (p[0] << 7) | (p[1] << 6) | (p[2] << 5) | (p[3] << 4) | (p[4] << 3) | (p[5] << 2) |
                     (p[6] << 1) | p[7];
        plane[j] = static_cast<uint8_t>(v) ^ flip;
    }
    for (uint32_t j = whole; j < planeBytes; j++) {
        unsigned v = 0;
        for (uint32_t t = 0; t < 8; t++) {
            size_t i = 8 * size_t{j} + t;
            if (i < width) v |= unsigned{row[i]} << (7 - t);
        }
        // Padding bits are flipped too, so with invert set the bytes wholly past the width become
        // 0xFF.
        plane[j] = static_cast<uint8_t>(v) ^ flip;
    }
}

void packColours16(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* plane) {
    uint32_t whole = width / 2;
    for (uint32_t j = 0; j < whole; j++)
        plane[j] = static_cast<uint8_t>((row[2 * size_t{j}] << 4) | row[2 * size_t{j} + 1]);
    for (uint32_t j = whole; j < planeBytes; j++) {
        size_t i = 2 * size_t{j};
        // An odd last pixel takes the high nibble over a zero low one: width 3 puts row[2] in byte
        // 1.
        unsigned v = i < width ? unsigned{row[i]} << 4 : 0;
        plane[j] = static_cast<uint8_t>(v);
    }
}
