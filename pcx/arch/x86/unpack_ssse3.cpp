// Unpacking with SSSE3: true colour interleaved sixteen pixels at a time with byte shuffles, and
// 1-bit planes spread to bytes 128 pixels at a time (a shuffle copies each plane byte across
// eight bytes, a compare with one bit per byte tells each pixel's bit). The other layouts, and the pixels past the last whole
// vector, take the plain unpackers or plain loops, which give the same rows.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
namespace pcx {
namespace {

using vec::kShuffleZero;
using vec::load16;
using vec::shuffleWith;
using vec::store16;

constexpr uint32_t kPixels = 16;

// For output vector `part` (bytes 16 part ... 16 part + 15 of 48) of 16 blue, green, red pixels,
// the shuffle that takes channel c (0 blue, 1 green, 2 red) from its plane into place.
constexpr std::array<char, 16> interleaveMask(unsigned part, unsigned channel) {
    std::array<char, 16> m{};
    for (unsigned k = 0; k < 16; k++) {
        unsigned byte = 16 * part + k;
        m[k] = byte % 3 == channel ? static_cast<char>(byte / 3) : kShuffleZero;
    }
    return m;
}

template <unsigned Part, unsigned Channel>
constexpr std::array<char, 16> kInterleave = interleaveMask(Part, Channel);

template <unsigned Part>
QIVPCX_TARGET_SSSE3 inline __m128i interleavePart(__m128i b, __m128i g, __m128i r) {
    return _mm_or_si128(_mm_or_si128(shuffleWith(b, kInterleave<Part, 0>), shuffleWith(g, kInterleave<Part, 1>)),
                        shuffleWith(r, kInterleave<Part, 2>));
}

}  // namespace

QIVPCX_TARGET_SSSE3 void unpackRgb24Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= n; i += kPixels) {
        const __m128i r = load16(red + i), g = load16(green + i), b = load16(blue + i);
        uint8_t* o = row + 3 * size_t{i};
        store16(o, interleavePart<0>(b, g, r));
        store16(o + 16, interleavePart<1>(b, g, r));
        store16(o + 32, interleavePart<2>(b, g, r));
    }
    interleaveRgbPlanes(red + i, green + i, blue + i, n - i, row + 3 * size_t{i});
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

namespace {

// Shuffle k (0..7) copies bytes 2k and 2k + 1 of a vector across the first and second eight
// bytes; a pixel's bit is then tested against its place in kBitOfPixel.
constexpr std::array<char, 16> spreadMask(unsigned k) {
    std::array<char, 16> m{};
    for (unsigned i = 0; i < 16; i++) m[i] = static_cast<char>(2 * k + i / 8);
    return m;
}
template <unsigned K>
constexpr std::array<char, 16> kSpread = spreadMask(K);
constexpr std::array<char, 16> kBitOfPixel = {
    char(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, char(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// 0xFF for each of 16 pixels whose bit is set, from plane bytes 2k and 2k + 1 of v.
template <unsigned K>
QIVPCX_TARGET_SSSE3 inline __m128i pixelBits(__m128i v, __m128i bitOfPixel) {
    return _mm_cmpeq_epi8(_mm_and_si128(shuffleWith(v, kSpread<K>), bitOfPixel), bitOfPixel);
}

constexpr uint32_t kBitsPerStep = 128;  // pixels from 16 bytes of each plane

template <unsigned K>
QIVPCX_TARGET_SSSE3 inline void storeMono16(uint8_t* row, __m128i v, __m128i bitOfPixel, __m128i one) {
    store16(row + 16 * K, _mm_and_si128(pixelBits<K>(v, bitOfPixel), one));
}

}  // namespace

QIVPCX_TARGET_SSSE3 void unpackMono1Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const __m128i bitOfPixel = load16(reinterpret_cast<const uint8_t*>(kBitOfPixel.data()));
    const __m128i one = _mm_set1_epi8(1);
    uint32_t j = 0;
    for (; 8 * (j + 16) <= n; j += 16) {
        const __m128i v = load16(line + j);
        uint8_t* o = row + 8 * size_t{j};
        storeMono16<0>(o, v, bitOfPixel, one);
        storeMono16<1>(o, v, bitOfPixel, one);
        storeMono16<2>(o, v, bitOfPixel, one);
        storeMono16<3>(o, v, bitOfPixel, one);
        storeMono16<4>(o, v, bitOfPixel, one);
        storeMono16<5>(o, v, bitOfPixel, one);
        storeMono16<6>(o, v, bitOfPixel, one);
        storeMono16<7>(o, v, bitOfPixel, one);
    }
    // One plane: starting j bytes later keeps every remaining pixel where it was.
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 8 * j};
    unpackMono1(rest, line + j, row + 8 * size_t{j});
}

namespace {

template <unsigned K>
QIVPCX_TARGET_SSSE3 inline void storePlanar16(uint8_t* row, const __m128i (&planes)[4], __m128i bitOfPixel) {
    __m128i v = _mm_and_si128(pixelBits<K>(planes[0], bitOfPixel), _mm_set1_epi8(1));
    v = _mm_or_si128(v, _mm_and_si128(pixelBits<K>(planes[1], bitOfPixel), _mm_set1_epi8(2)));
    v = _mm_or_si128(v, _mm_and_si128(pixelBits<K>(planes[2], bitOfPixel), _mm_set1_epi8(4)));
    v = _mm_or_si128(v, _mm_and_si128(pixelBits<K>(planes[3], bitOfPixel), _mm_set1_epi8(8)));
    store16(row + 16 * K, v);
}

}  // namespace

QIVPCX_TARGET_SSSE3 void unpackPlanar1x4Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8_t* plane[4] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes},
                               line + 3 * size_t{s.planeBytes}};
    const __m128i bitOfPixel = load16(reinterpret_cast<const uint8_t*>(kBitOfPixel.data()));
    uint32_t i = 0;
    for (; i + kBitsPerStep <= n; i += kBitsPerStep) {
        const __m128i planes[4] = {load16(plane[0] + i / 8), load16(plane[1] + i / 8), load16(plane[2] + i / 8),
                                   load16(plane[3] + i / 8)};
        uint8_t* o = row + i;
        storePlanar16<0>(o, planes, bitOfPixel);
        storePlanar16<1>(o, planes, bitOfPixel);
        storePlanar16<2>(o, planes, bitOfPixel);
        storePlanar16<3>(o, planes, bitOfPixel);
        storePlanar16<4>(o, planes, bitOfPixel);
        storePlanar16<5>(o, planes, bitOfPixel);
        storePlanar16<6>(o, planes, bitOfPixel);
        storePlanar16<7>(o, planes, bitOfPixel);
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
