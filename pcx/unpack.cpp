/*
 * Turns one expanded scanline, its planes stored one after another, into a row of pixels. Each
 * unpacker first caps its pixel count at what both the width and the scanline allow, converts that
 * many, then zeroes the rest of the row, so a short scanline leaves no stale bytes. The 1-bit
 * layouts go through a constant table that spreads a byte into eight pixels; no other state is
 * shared, so calls are independent of each other.
 */
#include "pcx/unpack.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pcx {
namespace {

// For each byte, its eight bits as bytes of 0 or 1, most significant first.
constexpr std::array<std::array<uint8_t, 8>, 256> makeBitTable() {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned k = 0; k < 8; k++) t[b][k] = static_cast<uint8_t>((b >> (7 - k)) & 1);
    return t;
}
constexpr auto kBits = makeBitTable();

// Going through memcpy keeps the load valid at any alignment; the table's rows are plain byte
// arrays.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

void interleaveRgbPlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t n, uint8_t* row) {
    for (uint32_t i = 0; i < n; i++) {
        row[3 * size_t{i}] = blue[i];
        row[3 * size_t{i} + 1] = green[i];
        row[3 * size_t{i} + 2] = red[i];
    }
}

void unpackRgb24(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = std::min(s.width, s.planeBytes);
    interleaveRgbPlanes(line, line + s.planeBytes, line + 2 * size_t{s.planeBytes}, n, row);
    // n never exceeds the width, so the unsigned difference cannot wrap; it is 0 when the planes
    // cover the row.
    std::memset(row + 3 * size_t{n}, 0, 3 * size_t{s.width - n});
}

void unpackRgba32(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    constexpr size_t kChannels = 4;
    const uint32_t n = std::min(s.width, s.planeBytes);
    for (uint32_t i = 0; i < n; i++)
        for (size_t c = 0; c < kChannels; c++) row[kChannels * i + c] = line[c * s.planeBytes + i];
    std::memset(row + kChannels * n, 0, kChannels * size_t{s.width - n});
}

void unpackMono1(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.width, pixelsHeld(s)));
    uint32_t whole = n / 8;
    for (uint32_t j = 0; j < whole; j++) std::memcpy(row + 8 * size_t{j}, kBits[line[j]].data(), 8);
    // Only the leading bits of the last byte are pixels: with n = 13, one whole byte gives 8 and
    // this copies 5 more.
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
    // An odd count ends on a high nibble: n = 5 takes row[4] from the top of line[2].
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
        // Plane bits 1, 0, 1, 1 give 1 + 4 + 8 = 13. Load and store use the same byte order, so
        // pixel order holds on any machine.
        uint64_t v = load64(kBits[p0[j]].data()) | load64(kBits[p1[j]].data()) << 1 |
                     load64(kBits[p2[j]].data()) << 2 | load64(kBits[p3[j]].data()) << 3;
        size_t take = std::min<size_t>(8, n - 8 * size_t{j});
        std::memcpy(row + 8 * size_t{j}, &v, take);
    }
    std::memset(row + n, 0, s.width - n);
}

void unpackGeneralPlanes(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    // At most 65535 x 255 bytes, or a byte for each of at most 65536 pixels.
    const size_t total = static_cast<size_t>(generalRowBytes(s));
    // The row can be longer than the width: 8 bits x 1 plane, 102 plane bytes and width 100 give
    // total 102, and the last two bytes become 0.
    const size_t n = static_cast<size_t>(std::min<uint64_t>({s.width, pixelsHeld(s), total}));
    uint32_t b = s.bitsPerPlane;
    uint32_t mask = (1u << b) - 1;
    for (size_t i = 0; i < n; i++) {
        const size_t bit = i * b;
        // Needs b to divide 8, so that no pixel straddles two bytes. For b = 2, pixel 5 starts at
        // bit 10: byte 1, shift 8 - 2 - 2 = 4.
        unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
        uint32_t value = 0;
        for (uint32_t k = 0; k < s.planes; k++) {
            uint8_t byte = line[size_t{k} * s.planeBytes + bit / 8];
            // Plane 0 supplies the lowest bits: with 4 bits x 2 planes, 0x3 then 0xA make 0xA3.
            value |= ((byte >> shift) & mask) << (k * b);
        }
        row[i] = static_cast<uint8_t>(value);
    }
    std::memset(row + n, 0, total - n);
}

}  // namespace pcx
