/*
 * Turns the separate planes of an expanded scanline into host pixels. chooseUnpack maps a bit
 * split to a kind, rowBytesDelivered gives that kind's row length, and unpackScanline dispatches
 * on the kind. Each unpacker converts only the pixels that both the width and the plane bytes
 * cover, then zeroes the rest of the row. The one-bit unpackers share a bit table built at compile
 * time.
 */
#include "reader/unpack.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// For each byte, its eight bits as bytes of 0 or 1, most significant first.
constexpr std::array<std::array<uint8_t, 8>, 256> makeBitTable() {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned k = 0; k < 8; k++) t[b][k] = static_cast<uint8_t>((b >> (7 - k)) & 1);
    return t;
}
// Entries lie in pixel order, so 0xA0 gives 1,0,1,0,0,0,0,0 and one copy writes eight pixels.
constexpr auto kBits = makeBitTable();

// Copying avoids any alignment need, and as the result is stored back the same way, the machine's
// byte order does not matter.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

struct UnpackChoice {
    uint32_t bitsPerPlane, planes;
    UnpackKind kind;
};
// Searched before the general rule, so 1 x 4 gets its own unpacker although its 4 bits would also
// pass as GeneralPlanes; 8 x 3 is accepted only through this table.
constexpr UnpackChoice kNamedLayouts[] = {
    {8, 1, UnpackKind::Direct8},
    {8, 3, UnpackKind::Rgb24},
    {1, 1, UnpackKind::Mono1},
    {4, 1, UnpackKind::Packed4},
    {1, 4, UnpackKind::Planar1x4},
};

// Pixels one plane has bits for: 3 bytes at 4 bits hold 6. Needs a nonzero bitsPerPlane; the
// 64-bit product cannot wrap.
uint64_t pixelsHeld(const ScanlineShape& s) { return uint64_t{s.planeBytes} * 8 / s.bitsPerPlane; }

void unpackRgb24(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    // One byte per pixel in each plane, so the plane length is itself a pixel count; the clamp
    // also keeps width - n below from wrapping.
    uint32_t n = std::min(s.width, s.planeBytes);
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    for (uint32_t i = 0; i < n; i++) {
        row[3 * size_t{i}] = blue[i];
        row[3 * size_t{i} + 1] = green[i];
        row[3 * size_t{i} + 2] = red[i];
    }
    std::memset(row + 3 * size_t{n}, 0, 3 * size_t{s.width - n});
}

void unpackMono1(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.width, pixelsHeld(s)));
    uint32_t whole = n / 8;
    for (uint32_t j = 0; j < whole; j++) std::memcpy(row + 8 * size_t{j}, kBits[line[j]].data(), 8);
    // With n = 13, one whole byte gives 8 pixels and the top 5 bits of the next give the rest. The
    // test avoids touching line[whole] when no pixels remain there.
    if (n % 8) std::memcpy(row + 8 * size_t{whole}, kBits[line[whole]].data(), n % 8);
    std::memset(row + n, 0, s.width - n);
}

void unpackPacked4(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.width, pixelsHeld(s)));
    uint32_t whole = n / 2;
    for (uint32_t j = 0; j < whole; j++) {
        row[2 * size_t{j}] = line[j] >> 4;
        row[2 * size_t{j} + 1] = line[j] & 0x0F;
    }
    // An odd count ends on a high nibble: n = 5 takes its last pixel from the top of line[2].
    if (n % 2) row[n - 1] = line[whole] >> 4;
    std::memset(row + n, 0, s.width - n);
}

// Bit k of each pixel's index comes from plane k; each plane byte's bits are spread to eight
// bytes and shifted into place, with no carries between bytes.
void unpackPlanar1x4(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.width, pixelsHeld(s)));
    const uint8_t* p0 = line;
    const uint8_t* p1 = line + s.planeBytes;
    const uint8_t* p2 = line + 2 * size_t{s.planeBytes};
    const uint8_t* p3 = line + 3 * size_t{s.planeBytes};
    uint32_t bytes = (n + 7) / 8;
    for (uint32_t j = 0; j < bytes; j++) {
        // If only planes 0 and 2 have a pixel's bit set, its byte becomes 1 | 4 = 5.
        uint64_t v = load64(kBits[p0[j]].data()) | load64(kBits[p1[j]].data()) << 1 |
                     load64(kBits[p2[j]].data()) << 2 | load64(kBits[p3[j]].data()) << 3;
        // The last group may be partial: n = 13 copies 8 bytes, then 5, so nothing is written past
        // the row's pixels.
        size_t take = std::min<size_t>(8, n - 8 * size_t{j});
        std::memcpy(row + 8 * size_t{j}, &v, take);
    }
    std::memset(row + n, 0, s.width - n);
}

}  // namespace

UnpackKind chooseUnpack(uint32_t bitsPerPlane, uint32_t planes) {
    uint32_t pixelBits = bitsPerPlane * planes;
    if (bitsPerPlane == 0 || planes == 0) return UnpackKind::Refused;
    for (const UnpackChoice& c : kNamedLayouts)
        if (c.bitsPerPlane == bitsPerPlane && c.planes == planes) return c.kind;
    if (pixelBits == 1 || pixelBits == 4 || pixelBits == 8) return UnpackKind::GeneralPlanes;
    return UnpackKind::Refused;
}

uint64_t rowBytesDelivered(UnpackKind kind, const ScanlineShape& s) {
    switch (kind) {
        case UnpackKind::Direct8: return uint64_t{s.planeBytes} * s.planes;
        case UnpackKind::Rgb24: return 3 * uint64_t{s.width};
        case UnpackKind::GeneralPlanes:
            // Eight-bit rows keep the scanline's full length, padding included: 2 bits x 4 planes
            // with 100 plane bytes gives 400, even for a width of 390.
            if (s.bitsPerPlane * s.planes == 8) return uint64_t{s.planeBytes} * s.planes;
            return s.width;
        default: return s.width;
    }
}

void unpackGeneralPlanes(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    uint64_t total = rowBytesDelivered(UnpackKind::GeneralPlanes, s);
    uint64_t n = std::min<uint64_t>({s.width, pixelsHeld(s), total});
    uint32_t b = s.bitsPerPlane;
    uint32_t mask = (1u << b) - 1;
    for (uint64_t i = 0; i < n; i++) {
        uint64_t bit = i * b;
        // Pixels are packed from the top bit down: at b = 2, pixel 1 starts at bit 2 and is
        // shifted by 4. This relies on b dividing 8, so that no pixel straddles two bytes.
        unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
        uint32_t value = 0;
        for (uint32_t k = 0; k < s.planes; k++) {
            uint8_t byte = line[size_t{k} * s.planeBytes + bit / 8];
            // Plane 0 supplies the lowest bits: with b = 2, plane 1 lands in bits 2 and 3.
            value |= ((byte >> shift) & mask) << (k * b);
        }
        row[i] = static_cast<uint8_t>(value);
    }
    std::memset(row + n, 0, total - n);
}

void unpackScanline(UnpackKind kind, const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    switch (kind) {
        case UnpackKind::Rgb24: unpackRgb24(s, line, row); break;
        case UnpackKind::Mono1: unpackMono1(s, line, row); break;
        case UnpackKind::Packed4: unpackPacked4(s, line, row); break;
        case UnpackKind::Planar1x4: unpackPlanar1x4(s, line, row); break;
        case UnpackKind::GeneralPlanes: unpackGeneralPlanes(s, line, row); break;
        // Nothing is written for these; a Direct8 scanline is already in the row.
        case UnpackKind::Direct8:
        case UnpackKind::Refused: break;
    }
}
