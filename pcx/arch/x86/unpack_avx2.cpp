// Unpacking with AVX2, 32 bytes a step. Byte shuffles stay within each 16-byte half of a
// register, so every step loads its inputs where each half finds the bytes it needs:
//
//   true colour, 32 pixels:  row bytes 0..31 hold pixels 0..10, 32..63 pixels 10..21, 64..95
//                            pixels 21..31, so each plane is read three ways: its first 16 bytes in
//                            both halves, all 32, its last 16 in both halves; three shuffles a part
//   packed 4-bit, 64 pixels: the quarters of 32 line bytes reordered (0, 2, 1, 3) so that the
//                            per-half byte interleave gives the pixels in row order
//   1-bit planes, 128 pixels: 16 bytes of each plane in both halves; a shuffle copies four plane
//                            bytes across 32 bytes (two a half), a compare with one bit per byte
//                            tells each pixel's bit
//
// Nothing is read past the pixels the scanline holds, and nothing written past the row. The
// pixels past the last whole step, and rows shorter than one, take the 16-byte unpackers (the
// plain one for four planes, whose 16-byte step is no longer), which give the same rows.
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
namespace pcx {
namespace {

using vec::kShuffleZero;

// 16 bytes at p in both halves.
QIVPCX_TARGET_AVX2 inline __m256i load16Twice(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Row part `part` (bytes 32 part ... 32 part + 31 of 96) of 32 blue, green, red pixels: the
// shuffle that takes channel c (0 blue, 1 green, 2 red) from its plane, read as that part reads
// it (its half k holds plane bytes `first` + 16 k ... of the plane bytes first 16 or all 32).
constexpr std::array<char, 32> interleaveMask(unsigned part, unsigned channel) {
    // Where each half's 16 plane bytes start: part 0 reads bytes 0..15 twice, part 1 all 32,
    // part 2 bytes 16..31 twice.
    constexpr unsigned kHalfStart[3][2] = {{0, 0}, {0, 16}, {16, 16}};
    std::array<char, 32> m{};
    for (unsigned k = 0; k < 32; k++) {
        const unsigned byte = 32 * part + k, pixel = byte / 3;
        m[k] = byte % 3 == channel ? static_cast<char>(pixel - kHalfStart[part][k / 16]) : kShuffleZero;
    }
    return m;
}
template <unsigned Part, unsigned Channel>
constexpr std::array<char, 32> kInterleave = interleaveMask(Part, Channel);

template <unsigned Part>
QIVPCX_TARGET_AVX2 inline __m256i interleavePart(__m256i b, __m256i g, __m256i r) {
    return _mm256_or_si256(
        _mm256_or_si256(shuffleWith(b, kInterleave<Part, 0>), shuffleWith(g, kInterleave<Part, 1>)),
        shuffleWith(r, kInterleave<Part, 2>));
}

constexpr uint32_t kRgbPixels = 32;

}  // namespace

QIVPCX_TARGET_AVX2 void unpackRgb24Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    if (n < kRgbPixels) return unpackRgb24Ssse3(s, line, row);  // shorter than one step
    uint32_t i = 0;
    for (; i + kRgbPixels <= n; i += kRgbPixels) {
        uint8_t* o = row + 3 * size_t{i};
        store32(o, interleavePart<0>(load16Twice(blue + i), load16Twice(green + i), load16Twice(red + i)));
        store32(o + 32, interleavePart<1>(load32(blue + i), load32(green + i), load32(red + i)));
        store32(o + 64,
                interleavePart<2>(load16Twice(blue + i + 16), load16Twice(green + i + 16), load16Twice(red + i + 16)));
    }
    // The pixels left go to the 16-byte unpacker: starting the line i bytes later starts each
    // plane there, with BytesPerLine kept as the distance between planes.
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes, n - i};
    unpackRgb24Ssse3(rest, line + i, row + 3 * size_t{i});
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

// Whole 32-byte steps of line bytes become pixel pairs; the rest is the 16-byte unpacker's, on
// the shape that remains (one plane, so shifting the start keeps every pixel where it was).
QIVPCX_TARGET_AVX2 void unpackPacked4Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    constexpr uint32_t kBytes = 32;
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    if (n < 2 * kBytes) return unpackPacked4Sse2(s, line, row);  // shorter than one step
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    uint32_t j = 0;
    for (; 2 * (j + kBytes) <= n; j += kBytes) {
        // Quarters 0, 2 | 1, 3: the low interleave of each half is then bytes 0..7 | 8..15.
        const __m256i v = _mm256_permute4x64_epi64(load32(line + j), 0xD8);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
        const __m256i lo = _mm256_and_si256(v, low4);
        store32(row + 2 * size_t{j}, _mm256_unpacklo_epi8(hi, lo));
        store32(row + 2 * size_t{j} + 32, _mm256_unpackhi_epi8(hi, lo));
    }
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 2 * j};
    unpackPacked4Sse2(rest, line + j, row + 2 * size_t{j});
}

namespace {

// Shuffle k (0..3) of 16 plane bytes held in both halves: bytes 4k, 4k + 1 across the first
// half's 16 bytes and 4k + 2, 4k + 3 across the second's, eight bytes each.
constexpr std::array<char, 32> spreadMask(unsigned k) {
    std::array<char, 32> m{};
    for (unsigned i = 0; i < 32; i++) m[i] = static_cast<char>(4 * k + i / 8);
    return m;
}
template <unsigned K>
constexpr std::array<char, 32> kSpread = spreadMask(K);

// 0xFF for each of 32 pixels whose bit is set, from plane bytes 4k ... 4k + 3 of v.
template <unsigned K>
QIVPCX_TARGET_AVX2 inline __m256i pixelBits(__m256i v, __m256i bitOfPixel) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(shuffleWith(v, kSpread<K>), bitOfPixel), bitOfPixel);
}

QIVPCX_TARGET_AVX2 inline __m256i bitOfPixelBytes() {
    return _mm256_set1_epi64x(static_cast<int64_t>(0x0102040810204080));
}

constexpr uint32_t kPlaneBytesPerStep = 16;  // 128 pixels of each plane

template <unsigned K>
QIVPCX_TARGET_AVX2 inline void storeMono32(uint8_t* row, __m256i v, __m256i bitOfPixel) {
    // A pixel's byte is its bit's value or 0, so the smaller of it and 1 is the pixel.
    const __m256i bits = _mm256_and_si256(shuffleWith(v, kSpread<K>), bitOfPixel);
    store32(row + 32 * K, _mm256_min_epu8(bits, _mm256_set1_epi8(1)));
}

}  // namespace

QIVPCX_TARGET_AVX2 void unpackMono1Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    if (n < 8 * kPlaneBytesPerStep) return unpackMono1Ssse3(s, line, row);  // shorter than one step
    const __m256i bitOfPixel = bitOfPixelBytes();
    uint32_t j = 0;
    for (; 8 * (j + kPlaneBytesPerStep) <= n; j += kPlaneBytesPerStep) {
        const __m256i v = load16Twice(line + j);
        uint8_t* o = row + 8 * size_t{j};
        storeMono32<0>(o, v, bitOfPixel);
        storeMono32<1>(o, v, bitOfPixel);
        storeMono32<2>(o, v, bitOfPixel);
        storeMono32<3>(o, v, bitOfPixel);
    }
    // One plane: starting j bytes later keeps every remaining pixel where it was.
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 8 * j};
    unpackMono1Ssse3(rest, line + j, row + 8 * size_t{j});
}

namespace {

template <unsigned K>
QIVPCX_TARGET_AVX2 inline void storePlanar32(uint8_t* row, const __m256i (&planes)[4], __m256i bitOfPixel) {
    __m256i v = _mm256_and_si256(pixelBits<K>(planes[0], bitOfPixel), _mm256_set1_epi8(1));
    v = _mm256_or_si256(v, _mm256_and_si256(pixelBits<K>(planes[1], bitOfPixel), _mm256_set1_epi8(2)));
    v = _mm256_or_si256(v, _mm256_and_si256(pixelBits<K>(planes[2], bitOfPixel), _mm256_set1_epi8(4)));
    v = _mm256_or_si256(v, _mm256_and_si256(pixelBits<K>(planes[3], bitOfPixel), _mm256_set1_epi8(8)));
    store32(row + 32 * K, v);
}

}  // namespace

QIVPCX_TARGET_AVX2 void unpackPlanar1x4Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8_t* plane[4] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes},
                               line + 3 * size_t{s.planeBytes}};
    const __m256i bitOfPixel = bitOfPixelBytes();
    uint32_t i = 0;
    for (; i + 8 * kPlaneBytesPerStep <= n; i += 8 * kPlaneBytesPerStep) {
        const __m256i planes[4] = {load16Twice(plane[0] + i / 8), load16Twice(plane[1] + i / 8),
                                   load16Twice(plane[2] + i / 8), load16Twice(plane[3] + i / 8)};
        uint8_t* o = row + i;
        storePlanar32<0>(o, planes, bitOfPixel);
        storePlanar32<1>(o, planes, bitOfPixel);
        storePlanar32<2>(o, planes, bitOfPixel);
        storePlanar32<3>(o, planes, bitOfPixel);
    }
    // The pixels left go to the plain unpacker: starting the line i / 8 bytes later starts each
    // plane there, with BytesPerLine kept as the distance between planes.
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes, n - i};
    unpackPlanar1x4(rest, line + i / 8, row + i);
    for (i = n; i < s.width; i++) row[i] = 0;
}

}  // namespace pcx
#endif
