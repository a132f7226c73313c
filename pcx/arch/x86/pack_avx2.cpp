// Packing with AVX2, 32 bytes a step. Byte shuffles stay within each 16-byte half of a register:
//
//   true colour, 32 pixels:  the 96 row bytes read as three registers whose halves are row bytes
//                            (0..15 | 48..63), (16..31 | 64..79), (32..47 | 80..95): each half then
//                            holds a third of 16 pixels, and three shuffles a plane gather them
//   monochrome, 32 pixels:   when all of them are 0 or 1, each group of eight reversed and its bits
//                            moved to the top of its byte: the byte mask is the four plane bytes
//   16 colours, 64 pixels:   16-bit lanes of (left, right) become left << 4 | right, and the
//                            per-half pack is put back in row order by one 64-bit permute
//
// The row is read only up to the width. A monochrome step with larger values goes through the
// plain packer; rows shorter than one step, and the pixels after the last whole step, through
// the 16-byte packers (the plain one for the rest of true colour, which cannot start part way
// along its planes), which give the same bytes.
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <cstring>

namespace pcx {
namespace {

using vec::kShuffleZero;

// 16 bytes at low in the first half, 16 at high in the second.
QIVPCX_TARGET_AVX2 inline __m256i loadHalves(const uint8_t* low, const uint8_t* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}
// Register `part` holds the part-th 16 bytes of each half's 48 (half k: pixels 16 k ... 16 k + 15);
// the shuffle moves channel c's bytes among them to their pixel places, the same in both halves.
constexpr std::array<char, 32> splitMask(unsigned part, unsigned channel) {
    std::array<char, 32> m{};
    for (unsigned i = 0; i < 32; i++) {
        const unsigned byte = 3 * (i % 16) + channel;
        m[i] = byte / 16 == part ? static_cast<char>(byte % 16) : kShuffleZero;
    }
    return m;
}
template <unsigned Part, unsigned Channel>
constexpr std::array<char, 32> kSplit = splitMask(Part, Channel);

template <unsigned Channel>
QIVPCX_TARGET_AVX2 inline __m256i gatherChannel(__m256i a, __m256i b, __m256i c) {
    return _mm256_or_si256(_mm256_or_si256(shuffleWith(a, kSplit<0, Channel>), shuffleWith(b, kSplit<1, Channel>)),
                           shuffleWith(c, kSplit<2, Channel>));
}

}  // namespace

QIVPCX_TARGET_AVX2 void packTrueColourAvx2(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    constexpr uint32_t kPixels = 32;
    uint8_t* red = planes;
    uint8_t* green = planes + s.planeBytes;
    uint8_t* blue = planes + 2 * size_t{s.planeBytes};
    const uint32_t width = s.width;  // held, since the stores might otherwise alias it
    if (width < kPixels) return packTrueColourSsse3(s, row, planes);  // shorter than one step
    uint32_t i = 0;
    for (; i + kPixels <= width; i += kPixels) {
        const uint8_t* p = row + 3 * size_t{i};
        prefetchAhead(p);
        prefetchAhead(p + 64);
        const __m256i a = loadHalves(p, p + 48), b = loadHalves(p + 16, p + 64), c = loadHalves(p + 32, p + 80);
        store32(blue + i, gatherChannel<0>(a, b, c));
        store32(green + i, gatherChannel<1>(a, b, c));
        store32(red + i, gatherChannel<2>(a, b, c));
    }
    splitBgrPixels(row + 3 * size_t{i}, width - i, red + i, green + i, blue + i);
    for (i = width; i < s.planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

QIVPCX_TARGET_AVX2 void packMonochromeAvx2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    constexpr uint32_t kPlaneBytes = 4;  // 32 pixels
    const uint32_t flip = s.invert ? 0xFFFFFFFF : 0;
    const __m256i aboveOne = _mm256_set1_epi8(static_cast<char>(0xFE));
    // In each half, bytes 7 ... 0 then 15 ... 8.
    const __m256i reverse8 = _mm256_set_epi64x(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F,
                                               0x0001020304050607);
    const uint32_t width = s.width;
    if (width < 8 * kPlaneBytes) return packMonochromeSsse3(s, row, plane);  // shorter than one step
    uint32_t j = 0;
    for (; 8 * (j + kPlaneBytes) <= width; j += kPlaneBytes) {
        const __m256i v = load32(row + 8 * size_t{j});
        if (!_mm256_testz_si256(v, aboveOne)) {
            packMonochrome({8 * kPlaneBytes, kPlaneBytes, s.invert}, row + 8 * size_t{j}, plane + j);
            continue;
        }
        // Values are 0 or 1 here, so a 16-bit shift moves no bit into the neighbouring byte.
        const __m256i top = _mm256_slli_epi16(_mm256_shuffle_epi8(v, reverse8), 7);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(top)) ^ flip;
        std::memcpy(plane + j, &bits, 4);
    }
    packMonochromeSsse3({width - 8 * j, s.planeBytes - j, s.invert}, row + 8 * size_t{j}, plane + j);
}

QIVPCX_TARGET_AVX2 void packColours16Avx2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    constexpr uint32_t kPlaneBytes = 32;  // 64 pixels
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const uint32_t width = s.width;
    if (width < 2 * kPlaneBytes) return packColours16Sse2(s, row, plane);  // shorter than one step
    uint32_t j = 0;
    for (; 2 * (j + kPlaneBytes) <= width; j += kPlaneBytes) {
        const uint8_t* p = row + 2 * size_t{j};
        const __m256i a = load32(p), b = load32(p + 32);
        // Lane w = left | right << 8: the byte is (left << 4 | right) kept to 8 bits.
        const __m256i pa = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(a, 4), _mm256_srli_epi16(a, 8)), lowByte);
        const __m256i pb = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(b, 4), _mm256_srli_epi16(b, 8)), lowByte);
        // The pack gives quarters a0 b0 a1 b1; the plane wants a0 a1 b0 b1.
        store32(plane + j, _mm256_permute4x64_epi64(_mm256_packus_epi16(pa, pb), 0xD8));
    }
    packColours16Sse2({width - 2 * j, s.planeBytes - j, false}, row + 2 * size_t{j}, plane + j);
}

}  // namespace pcx
#endif
