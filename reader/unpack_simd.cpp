// Vector unpackers: true colour interleaved sixteen pixels at a time with byte shuffles, and
// packed 4-bit pixels split into nibbles thirty-two at a time. The other layouts, and the pixels
// past the last whole vector, take the plain unpackers, which give the same rows.
#include "pcx/simd.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>

namespace {

constexpr uint32_t kPixels = 16;
constexpr char kNone = static_cast<char>(0x80);  // a shuffle index that yields 0

// For output vector `part` (bytes 16 part ... 16 part + 15 of 48) of 16 blue, green, red pixels,
// the shuffle that takes channel c (0 blue, 1 green, 2 red) from its plane into place.
constexpr std::array<char, 16> interleaveMask(unsigned part, unsigned channel) {
    std::array<char, 16> m{};
    for (unsigned k = 0; k < 16; k++) {
        unsigned byte = 16 * part + k;
        m[k] = byte % 3 == channel ? static_cast<char>(byte / 3) : kNone;
    }
    return m;
}

template <unsigned Part, unsigned Channel>
constexpr std::array<char, 16> kInterleave = interleaveMask(Part, Channel);

QIVPCX_TARGET_SSSE3 inline __m128i shuffleWith(__m128i v, const std::array<char, 16>& m) {
    return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

template <unsigned Part>
QIVPCX_TARGET_SSSE3 inline __m128i interleavePart(__m128i b, __m128i g, __m128i r) {
    return _mm_or_si128(_mm_or_si128(shuffleWith(b, kInterleave<Part, 0>), shuffleWith(g, kInterleave<Part, 1>)),
                        shuffleWith(r, kInterleave<Part, 2>));
}

QIVPCX_TARGET_SSSE3 void unpackRgb24Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= n; i += kPixels) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + i));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + i));
        uint8_t* o = row + 3 * size_t{i};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), interleavePart<0>(b, g, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), interleavePart<1>(b, g, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), interleavePart<2>(b, g, r));
    }
    for (; i < n; i++) {
        row[3 * size_t{i}] = blue[i];
        row[3 * size_t{i} + 1] = green[i];
        row[3 * size_t{i} + 2] = red[i];
    }
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

// Whole vectors of line bytes become pixel pairs; the rest is the plain unpacker's, on the
// shape that remains (one plane, so shifting the start keeps every pixel where it was).
QIVPCX_TARGET_SSE2 void unpackPacked4Sse2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= n; j += kPixels) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j));
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
        __m128i lo = _mm_and_si128(v, low4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * size_t{j}), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * size_t{j} + 16), _mm_unpackhi_epi8(hi, lo));
    }
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 2 * j};
    unpackScanline(UnpackKind::Packed4, rest, line + j, row + 2 * size_t{j});
}

}  // namespace

QIVPCX_TARGET_SSE2 void unpackScanlineSse2(UnpackKind kind, const ScanlineShape& s, const uint8_t* line,
                                           uint8_t* row) {
    if (kind == UnpackKind::Packed4)
        unpackPacked4Sse2(s, line, row);
    else
        unpackScanline(kind, s, line, row);
}

QIVPCX_TARGET_SSSE3 void unpackScanlineSsse3(UnpackKind kind, const ScanlineShape& s, const uint8_t* line,
                                             uint8_t* row) {
    if (kind == UnpackKind::Rgb24)
        unpackRgb24Ssse3(s, line, row);
    else
        unpackScanlineSse2(kind, s, line, row);
}
#endif
