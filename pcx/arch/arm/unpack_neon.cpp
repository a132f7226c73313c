// Unpacking with NEON. True colour: sixteen pixels of each plane loaded, stored interleaved as
// blue, green, red by one three-way store. Packed 4-bit pixels: sixteen line bytes split into
// high and low nibbles, stored as pairs by one two-way store. 1-bit planes: sixteen bytes of
// each plane give 128 pixels, eight lanes to a plane byte:
//
//   plane bytes  b0 b1 ... b15
//   lanes        b0 x8 | b1 x8   (a table lookup per sixteen pixels)
//   tested with  80 40 20 10 08 04 02 01 | 80 40 ... 01   -> 0 or 0xFF per pixel
//
// The other layouts, and the pixels past the last whole vector, take the plain unpackers or
// plain loops, which give the same rows.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
#include <array>

namespace pcx {
namespace {

constexpr uint32_t kPixels = 16;
constexpr uint32_t kBitsPerStep = 128;  // pixels from 16 bytes of each plane

}  // namespace

void unpackRgb24Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= n; i += kPixels) {
        const uint8x16x3_t pixels = {{vld1q_u8(blue + i), vld1q_u8(green + i), vld1q_u8(red + i)}};
        vst3q_u8(row + 3 * size_t{i}, pixels);
    }
    interleaveRgbPlanes(red + i, green + i, blue + i, n - i, row + 3 * size_t{i});
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

// Whole vectors of line bytes become pixel pairs; the rest is the plain unpacker's, on the
// shape that remains (one plane, so shifting the start keeps every pixel where it was).
void unpackPacked4Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8x16_t low4 = vdupq_n_u8(0x0F);
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= n; j += kPixels) {
        const uint8x16_t v = vld1q_u8(line + j);
        const uint8x16x2_t pairs = {{vshrq_n_u8(v, 4), vandq_u8(v, low4)}};
        vst2q_u8(row + 2 * size_t{j}, pairs);
    }
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 2 * j};
    unpackPacked4(rest, line + j, row + 2 * size_t{j});
}

namespace {

// Lookup k (0..7) copies plane bytes 2k and 2k + 1 across the first and second eight lanes.
constexpr std::array<uint8_t, 16> spreadLanes(unsigned k) {
    std::array<uint8_t, 16> m{};
    for (unsigned i = 0; i < 16; i++) m[i] = static_cast<uint8_t>(2 * k + i / 8);
    return m;
}
template <unsigned K>
constexpr std::array<uint8_t, 16> kSpread = spreadLanes(K);

// 0xFF for each of the 16 pixels, from plane bytes 2k and 2k + 1 of v, whose bit is set.
template <unsigned K>
inline uint8x16_t pixelBits(uint8x16_t v) {
    const uint8x16_t bitOfPixel = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
                                   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    return vtstq_u8(vqtbl1q_u8(v, vld1q_u8(kSpread<K>.data())), bitOfPixel);
}

template <unsigned K>
inline void storeMono16(uint8_t* row, uint8x16_t v) {
    vst1q_u8(row + 16 * K, vandq_u8(pixelBits<K>(v), vdupq_n_u8(1)));
}

}  // namespace

void unpackMono1Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    uint32_t j = 0;
    for (; 8 * (j + 16) <= n; j += 16) {
        const uint8x16_t v = vld1q_u8(line + j);
        uint8_t* o = row + 8 * size_t{j};
        storeMono16<0>(o, v);
        storeMono16<1>(o, v);
        storeMono16<2>(o, v);
        storeMono16<3>(o, v);
        storeMono16<4>(o, v);
        storeMono16<5>(o, v);
        storeMono16<6>(o, v);
        storeMono16<7>(o, v);
    }
    // One plane: starting j bytes later keeps every remaining pixel where it was.
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 8 * j};
    unpackMono1(rest, line + j, row + 8 * size_t{j});
}

namespace {

// Bit k of each pixel from plane k: each plane's pixel lanes kept to their bit's weight.
template <unsigned K>
inline void storePlanar16(uint8_t* row, const uint8x16_t (&planes)[4]) {
    uint8x16_t v = vandq_u8(pixelBits<K>(planes[0]), vdupq_n_u8(1));
    v = vorrq_u8(v, vandq_u8(pixelBits<K>(planes[1]), vdupq_n_u8(2)));
    v = vorrq_u8(v, vandq_u8(pixelBits<K>(planes[2]), vdupq_n_u8(4)));
    v = vorrq_u8(v, vandq_u8(pixelBits<K>(planes[3]), vdupq_n_u8(8)));
    vst1q_u8(row + 16 * K, v);
}

}  // namespace

void unpackPlanar1x4Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8_t* plane[4] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes},
                               line + 3 * size_t{s.planeBytes}};
    uint32_t i = 0;
    for (; i + kBitsPerStep <= n; i += kBitsPerStep) {
        const uint8x16_t planes[4] = {vld1q_u8(plane[0] + i / 8), vld1q_u8(plane[1] + i / 8),
                                      vld1q_u8(plane[2] + i / 8), vld1q_u8(plane[3] + i / 8)};
        uint8_t* o = row + i;
        storePlanar16<0>(o, planes);
        storePlanar16<1>(o, planes);
        storePlanar16<2>(o, planes);
        storePlanar16<3>(o, planes);
        storePlanar16<4>(o, planes);
        storePlanar16<5>(o, planes);
        storePlanar16<6>(o, planes);
        storePlanar16<7>(o, planes);
    }
    for (; i < n; i++) {
        const unsigned shift = 7 - i % 8;
        uint32_t v = 0;
        for (unsigned k = 0; k < 4; k++) v |= ((plane[k][i / 8] >> shift) & 1u) << k;
        row[i] = static_cast<uint8_t>(v);
    }
    for (; i < s.width; i++) row[i] = 0;
}

}  // namespace pcx
#endif
