/*
 * Assembles PCX test files in memory. A header struct is filled from a layout and size, serialised
 * in front of a body, and the palette trailer, if wanted, is appended last. Nothing checks that
 * body, palette and header agree, so tests can also build mismatched files.
 */
#include "tests/support/pcx_builder.h"

#include <cstdio>
#include <cstring>

namespace testsupport {

pcx::Header makeHeader(uint8_t bitsPerPixel, uint8_t planes, uint32_t width, uint32_t height) {
    pcx::Header h{};
    h.manufacturer = pcx::kManufacturer;
    h.version = 5;
    h.encoding = 1;
    h.bitsPerPixel = bitsPerPixel;
    // Holds the last column, not the count: width 10 gives 9, and width 0 wraps to 65535.
    h.xmax = static_cast<uint16_t>(width - 1);
    h.ymax = static_cast<uint16_t>(height - 1);
    h.nPlanes = planes;
    uint32_t bytes = (width * bitsPerPixel + 7) / 8;
    // 17 pixels at 1 bit need 3 bytes, rounded up to 4.
    h.bytesPerLine = static_cast<uint16_t>((bytes + 1) & ~1u);
    h.paletteInfo = 1;
    return h;
}

Bytes pcxFile(const pcx::Header& header, const Bytes& body) {
    uint8_t bytes[pcx::kHeaderSize];
    pcx::buildHeader(header, bytes);
    Bytes file(sizeof bytes + body.size());
    std::memcpy(file.data(), bytes, sizeof bytes);
    // memcpy must not get a null pointer even for zero bytes, which an empty vector's data() may
    // be.
    if (!body.empty()) std::memcpy(file.data() + sizeof bytes, body.data(), body.size());
    return file;
}

void appendTrailer(Bytes& file, const Bytes& rgb768) {
    file.push_back(0x0C);
    file.insert(file.end(), rgb768.begin(), rgb768.end());
}

Bytes greyRampRgb() {
    Bytes rgb(768);
    for (size_t k = 0; k < 256; k++) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = static_cast<uint8_t>(k);
    return rgb;
}

Bytes colourRgb() {
    Bytes rgb(768);
    for (size_t k = 0; k < 256; k++) {
        rgb[3 * k] = static_cast<uint8_t>(k);
        rgb[3 * k + 1] = static_cast<uint8_t>(255 - k);
        // Wraps modulo 256: k = 37 gives 259, stored as 3.
        rgb[3 * k + 2] = static_cast<uint8_t>(k * 7);
    }
    return rgb;
}

Bytes codeLiterally(const Bytes& scanlines) {
    Bytes out;
    for (uint8_t v : scanlines) {
        // A bare 0xC5 would be read as a count of 5, so it goes out as C1 C5.
        if (v >= 0xC0) out.push_back(0xC1);
        out.push_back(v);
    }
    return out;
}

std::string hexDump(const Bytes& bytes, size_t limit) {
    std::string s;
    // Two hex digits, a space and the terminating null.
    char buf[4];
    for (size_t i = 0; i < bytes.size() && i < limit; i++) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit) s += "...";
    return s;
}

}  // namespace testsupport
