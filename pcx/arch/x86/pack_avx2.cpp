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
// The row is read only up to the width; the walks over it are generic/pack_tpl.h's. A monochrome
// step with larger values goes through the plain packer; rows shorter than one step, and the pixels after the last whole step, through
// the 16-byte packers (the plain one for the rest of true colour, which cannot start part way
// along its planes), which give the same bytes.
#include "pcx/arch/generic/lane_tables.h"
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <cstring>

namespace pcx {
namespace {

// 16 bytes at low in the first half, 16 at high in the second.
QIVPCX_TARGET_AVX2 inline __m256i loadHalves(const uint8_t* low, const uint8_t* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}
// Register `part` holds the part-th 16 bytes of each half's 48 (half k: pixels 16 k ... 16 k + 15);
// the shuffle moves channel c's bytes among them to their pixel places, the same in both halves.
template <unsigned Part, unsigned Channel>
constexpr std::array<char, 32> kSplit = generic::splitBgrBytes<32>(Part, Channel);

template <unsigned Channel>
QIVPCX_TARGET_AVX2 inline __m256i gatherChannel(__m256i a, __m256i b, __m256i c) {
    return _mm256_or_si256(_mm256_or_si256(shuffleWith(a, kSplit<0, Channel>), shuffleWith(b, kSplit<1, Channel>)),
                           shuffleWith(c, kSplit<2, Channel>));
}

struct Avx2Lanes {
    static constexpr uint32_t kRgbPixels = 32;
    QIVPCX_TARGET_AVX2 static void splitRgb(const uint8_t* p, uint8_t* red, uint8_t* green, uint8_t* blue) {
        prefetchAhead(p);
        prefetchAhead(p + 64);
        const __m256i a = loadHalves(p, p + 48), b = loadHalves(p + 16, p + 64), c = loadHalves(p + 32, p + 80);
        store32(blue, gatherChannel<0>(a, b, c));
        store32(green, gatherChannel<1>(a, b, c));
        store32(red, gatherChannel<2>(a, b, c));
    }

    static constexpr uint32_t kMonoBytes = 4;  // 32 pixels
    QIVPCX_TARGET_AVX2 static bool packMono(const uint8_t* row, uint8_t* plane, bool invert) {
        const __m256i v = load32(row);
        if (!_mm256_testz_si256(v, _mm256_set1_epi8(static_cast<char>(0xFE)))) return false;
        const uint32_t flip = invert ? 0xFFFFFFFF : 0;
        // In each half, bytes 7 ... 0 then 15 ... 8.
        const __m256i reverse8 = _mm256_set_epi64x(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F,
                                                   0x0001020304050607);
        // Values are 0 or 1 here, so a 16-bit shift moves no bit into the neighbouring byte.
        const __m256i top = _mm256_slli_epi16(_mm256_shuffle_epi8(v, reverse8), 7);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(top)) ^ flip;
        std::memcpy(plane, &bits, 4);
        return true;
    }
    QIVPCX_TARGET_AVX2 static void restMono(const PackShape& s, const uint8_t* row, uint8_t* plane) {
        packMonochromeSsse3(s, row, plane);
    }

    static constexpr uint32_t kNibbleBytes = 32;  // 64 pixels
    QIVPCX_TARGET_AVX2 static void joinNibbles(const uint8_t* p, uint8_t* plane) {
        const __m256i lowByte = _mm256_set1_epi16(0x00FF);
        const __m256i a = load32(p), b = load32(p + 32);
        // Lane w = left | right << 8: the byte is (left << 4 | right) kept to 8 bits.
        const __m256i pa = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(a, 4), _mm256_srli_epi16(a, 8)), lowByte);
        const __m256i pb = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(b, 4), _mm256_srli_epi16(b, 8)), lowByte);
        // The pack gives quarters a0 b0 a1 b1; the plane wants a0 a1 b0 b1.
        store32(plane, _mm256_permute4x64_epi64(_mm256_packus_epi16(pa, pb), 0xD8));
    }
    QIVPCX_TARGET_AVX2 static void restColours16(const PackShape& s, const uint8_t* row, uint8_t* plane) {
        packColours16Sse2(s, row, plane);
    }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_AVX2
#include "pcx/arch/generic/pack_tpl.h"

namespace pcx {

// Rows shorter than one step go to the 16-byte packers whole.
QIVPCX_TARGET_AVX2 void packTrueColourAvx2(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    if (s.width < Avx2Lanes::kRgbPixels) return packTrueColourSsse3(s, row, planes);
    generic::packTrueColourSteps<Avx2Lanes>(s, row, planes);
}

QIVPCX_TARGET_AVX2 void packMonochromeAvx2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    if (s.width < 8 * Avx2Lanes::kMonoBytes) return packMonochromeSsse3(s, row, plane);
    generic::packMonochromeSteps<Avx2Lanes>(s, row, plane);
}

QIVPCX_TARGET_AVX2 void packColours16Avx2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    if (s.width < 2 * Avx2Lanes::kNibbleBytes) return packColours16Sse2(s, row, plane);
    generic::packColours16Steps<Avx2Lanes>(s, row, plane);
}

}  // namespace pcx
#endif
