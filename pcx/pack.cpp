/*
 * Turns a row of host pixels into the plane bytes of one scanline, before run-length coding. Each
 * packer fills planeBytes for every plane it writes, padding included, so no stale buffer bytes
 * are left there.
 */
#include "pcx/pack.h"

#include <cstring>

namespace pcx {

void splitBgrPixels(const uint8_t* row, uint32_t n, uint8_t* red, uint8_t* green, uint8_t* blue) {
    for (uint32_t i = 0; i < n; i++) {
        blue[i] = row[3 * size_t{i}];
        green[i] = row[3 * size_t{i} + 1];
        red[i] = row[3 * size_t{i} + 2];
    }
}

void packTrueColour(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + s.planeBytes;
    uint8_t* blue = planes + 2 * size_t{s.planeBytes};
    splitBgrPixels(row, s.width, red, green, blue);
    // With width 5 and planeBytes 6, index 5 of each plane is cleared.
    for (uint32_t i = s.width; i < s.planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

void packMonochrome(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    // Row bytes must be 0 or 1, as a larger value would spill into neighbouring pixels' bits.
    const uint8_t flip = s.invert ? 0xFF : 0x00;
    const uint32_t whole = s.width / 8;
    for (uint32_t j = 0; j < whole; j++) {
        const uint8_t* p = row + 8 * size_t{j};
        const unsigned v = (unsigned{p[0]} << 7) | (unsigned{p[1]} << 6) | (unsigned{p[2]} << 5) |
                           (unsigned{p[3]} << 4) | (unsigned{p[4]} << 3) | (unsigned{p[5]} << 2) |
                           (unsigned{p[6]} << 1) | p[7];
        plane[j] = static_cast<uint8_t>(v ^ flip);
    }
    for (uint32_t j = whole; j < s.planeBytes; j++) {
        unsigned v = 0;
        for (uint32_t t = 0; t < 8; t++) {
            const size_t i = 8 * size_t{j} + t;
            // For width 10, byte 1 takes pixels 8 and 9 in bits 7 and 6. Its other bits stay 0 and
            // are flipped too: two set pixels give 0xC0, or 0x3F inverted.
            if (i < s.width) v |= unsigned{row[i]} << (7 - t);
        }
        plane[j] = static_cast<uint8_t>(v ^ flip);
    }
}

void packColours16(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    const uint32_t whole = s.width / 2;
    for (uint32_t j = 0; j < whole; j++)
        plane[j] = static_cast<uint8_t>((unsigned{row[2 * size_t{j}]} << 4) | row[2 * size_t{j} + 1]);
    // An odd width leaves its last pixel alone in a high nibble; later bytes are zero.
    for (uint32_t j = whole; j < s.planeBytes; j++) {
        const size_t i = 2 * size_t{j};
        plane[j] = static_cast<uint8_t>(i < s.width ? unsigned{row[i]} << 4 : 0);
    }
}

void packColours256(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    std::memcpy(plane, row, s.width);
    // Needs planeBytes no smaller than width, or the length wraps around.
    std::memset(plane + s.width, 0, s.planeBytes - s.width);
}

}  // namespace pcx
