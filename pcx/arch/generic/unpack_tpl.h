// The unpackers' walks over a scanline, the same in SSSE3 (SSE2 for packed 4-bit), AVX2 and NEON,
// written once over each set's primitives. The includer defines a struct of them and
// QIVPCX_WALK_TARGET, the target attribute its functions need (empty where the set is always
// there), then includes this file once. Each walk takes whole steps while the scanline holds
// them, then hands the rest of the row to the set's `rest...` function (a narrower vector
// unpacker or the plain one, which give the same rows). Lanes holds what the walks it serves use:
//
//   true colour    kRgbPixels; interleaveRgb(red, green, blue, out): kRgbPixels pixels of the
//                  three planes as blue, green, red bytes; restRgb(shape, line, row)
//   packed 4-bit   kNibbleBytes; splitNibbles(in, out): kNibbleBytes line bytes as pixel pairs;
//                  restPacked4(shape, line, row)
//   1-bit planes   Bytes, a vector of 16 plane bytes as the set's spread reads them (loadPlane16);
//                  kParts vectors of kPartPixels pixels make the 128 pixels of 16 plane bytes:
//                  pixelBits<K>(v), 0xFF for each pixel of part K whose bit is set;
//                  weighted(bits, w), each 0xFF lane as w; either(a, b), their OR; store(out, v);
//                  monoPixels<K>(v), part K's pixels as 0 or 1; restMono1(shape, line, row)
#ifndef QIVPCX_WALK_TARGET
#error "define QIVPCX_WALK_TARGET (the instruction set's target attribute, or nothing) first"
#endif

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pcx/unpack.h"

namespace pcx::generic {
namespace {

constexpr uint32_t kPlaneBytesPerStep = 16;          // of each plane, for the 1-bit layouts
constexpr uint32_t kBitsPerStep = 8 * kPlaneBytesPerStep;  // pixels from them

template <class Lanes>
QIVPCX_WALK_TARGET void unpackRgb24Steps(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + Lanes::kRgbPixels <= n; i += Lanes::kRgbPixels)
        Lanes::interleaveRgb(red + i, green + i, blue + i, row + 3 * size_t{i});
    // Starting the line i bytes later starts each plane there, with BytesPerLine kept as the
    // distance between planes.
    Lanes::restRgb({s.bitsPerPlane, s.planes, s.planeBytes, n - i}, line + i, row + 3 * size_t{i});
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

// Whole steps of line bytes become pixel pairs; the rest is unpacked on the shape that remains
// (one plane, so shifting the start keeps every pixel where it was).
template <class Lanes>
QIVPCX_WALK_TARGET void unpackPacked4Steps(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    uint32_t j = 0;
    for (; 2 * (j + Lanes::kNibbleBytes) <= n; j += Lanes::kNibbleBytes) Lanes::splitNibbles(line + j, row + 2 * size_t{j});
    Lanes::restPacked4({s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 2 * j}, line + j, row + 2 * size_t{j});
}

template <class Lanes, unsigned... K>
QIVPCX_WALK_TARGET inline void storeMonoParts(uint8_t* row, typename Lanes::Bytes v, std::integer_sequence<unsigned, K...>) {
    (Lanes::store(row + Lanes::kPartPixels * K, Lanes::template monoPixels<K>(v)), ...);
}

template <class Lanes>
QIVPCX_WALK_TARGET void unpackMono1Steps(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    uint32_t j = 0;
    for (; 8 * (j + kPlaneBytesPerStep) <= n; j += kPlaneBytesPerStep)
        storeMonoParts<Lanes>(row + 8 * size_t{j}, Lanes::loadPlane16(line + j),
                              std::make_integer_sequence<unsigned, Lanes::kParts>{});
    // One plane: starting j bytes later keeps every remaining pixel where it was.
    Lanes::restMono1({s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 8 * j}, line + j, row + 8 * size_t{j});
}

// Part K of 1 bit x 4 planes: bit k of each pixel from plane k, each plane's pixel lanes kept to
// their bit's weight.
template <class Lanes, unsigned K>
QIVPCX_WALK_TARGET inline void storePlanarPart(uint8_t* row, const typename Lanes::Bytes (&planes)[4]) {
    typename Lanes::Bytes v = Lanes::weighted(Lanes::template pixelBits<K>(planes[0]), 1);
    v = Lanes::either(v, Lanes::weighted(Lanes::template pixelBits<K>(planes[1]), 2));
    v = Lanes::either(v, Lanes::weighted(Lanes::template pixelBits<K>(planes[2]), 4));
    v = Lanes::either(v, Lanes::weighted(Lanes::template pixelBits<K>(planes[3]), 8));
    Lanes::store(row + Lanes::kPartPixels * K, v);
}
template <class Lanes, unsigned... K>
QIVPCX_WALK_TARGET inline void storePlanarParts(uint8_t* row, const typename Lanes::Bytes (&planes)[4],
                                                std::integer_sequence<unsigned, K...>) {
    (storePlanarPart<Lanes, K>(row, planes), ...);
}

template <class Lanes>
QIVPCX_WALK_TARGET void unpackPlanar1x4Steps(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8_t* plane[4] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes},
                               line + 3 * size_t{s.planeBytes}};
    uint32_t i = 0;
    for (; i + kBitsPerStep <= n; i += kBitsPerStep) {
        const typename Lanes::Bytes planes[4] = {Lanes::loadPlane16(plane[0] + i / 8), Lanes::loadPlane16(plane[1] + i / 8),
                                                 Lanes::loadPlane16(plane[2] + i / 8), Lanes::loadPlane16(plane[3] + i / 8)};
        storePlanarParts<Lanes>(row + i, planes, std::make_integer_sequence<unsigned, Lanes::kParts>{});
    }
    // The pixels left go to the plain unpacker: starting the line i / 8 bytes later starts each
    // plane there, with BytesPerLine kept as the distance between planes.
    unpackPlanar1x4({s.bitsPerPlane, s.planes, s.planeBytes, n - i}, line + i / 8, row + i);
    for (i = n; i < s.width; i++) row[i] = 0;
}

}  // namespace
}  // namespace pcx::generic
