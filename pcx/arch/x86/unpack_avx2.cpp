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
// walks over the row are generic/unpack_tpl.h's; the pixels past the last whole step, and rows
// shorter than one, take the 16-byte unpackers (the plain one for four planes, whose 16-byte
// step is no longer), which give the same rows.
#include "pcx/arch/generic/lane_tables.h"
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

// Shuffle k (0..3) of 16 plane bytes held in both halves: bytes 4k, 4k + 1 across the first
// half's 16 bytes and 4k + 2, 4k + 3 across the second's, eight bytes each.
template <unsigned K>
constexpr std::array<char, 32> kSpread = generic::spreadPlaneBytes<char, 32>(K);

// 0xFF for each of 32 pixels whose bit is set, from plane bytes 4k ... 4k + 3 of v.
template <unsigned K>
QIVPCX_TARGET_AVX2 inline __m256i pixelBits(__m256i v, __m256i bitOfPixel) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(shuffleWith(v, kSpread<K>), bitOfPixel), bitOfPixel);
}

QIVPCX_TARGET_AVX2 inline __m256i bitOfPixelBytes() {
    return _mm256_set1_epi64x(static_cast<int64_t>(0x0102040810204080));
}

struct Avx2Lanes {
    using Bytes = __m256i;
    static constexpr uint32_t kRgbPixels = 32;
    static constexpr uint32_t kNibbleBytes = 32;
    static constexpr uint32_t kParts = 4;
    static constexpr uint32_t kPartPixels = 32;

    QIVPCX_TARGET_AVX2 static void interleaveRgb(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                                 uint8_t* o) {
        store32(o, interleavePart<0>(load16Twice(blue), load16Twice(green), load16Twice(red)));
        store32(o + 32, interleavePart<1>(load32(blue), load32(green), load32(red)));
        store32(o + 64, interleavePart<2>(load16Twice(blue + 16), load16Twice(green + 16), load16Twice(red + 16)));
    }
    QIVPCX_TARGET_AVX2 static void restRgb(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
        unpackRgb24Ssse3(s, line, row);
    }

    QIVPCX_TARGET_AVX2 static void splitNibbles(const uint8_t* in, uint8_t* out) {
        const __m256i low4 = _mm256_set1_epi8(0x0F);
        // Quarters 0, 2 | 1, 3: the low interleave of each half is then bytes 0..7 | 8..15.
        const __m256i v = _mm256_permute4x64_epi64(load32(in), 0xD8);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
        const __m256i lo = _mm256_and_si256(v, low4);
        store32(out, _mm256_unpacklo_epi8(hi, lo));
        store32(out + 32, _mm256_unpackhi_epi8(hi, lo));
    }
    QIVPCX_TARGET_AVX2 static void restPacked4(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
        unpackPacked4Sse2(s, line, row);
    }

    QIVPCX_TARGET_AVX2 static Bytes loadPlane16(const uint8_t* p) { return load16Twice(p); }
    QIVPCX_TARGET_AVX2 static void store(uint8_t* out, Bytes v) { store32(out, v); }
    // 0xFF for each of 32 pixels whose bit is set, from plane bytes 4k ... 4k + 3 of v.
    template <unsigned K>
    QIVPCX_TARGET_AVX2 static Bytes pixelBits(Bytes v) {
        const __m256i bitOfPixel = bitOfPixelBytes();
        return _mm256_cmpeq_epi8(_mm256_and_si256(shuffleWith(v, kSpread<K>), bitOfPixel), bitOfPixel);
    }
    QIVPCX_TARGET_AVX2 static Bytes weighted(Bytes bits, uint8_t weight) {
        return _mm256_and_si256(bits, _mm256_set1_epi8(static_cast<char>(weight)));
    }
    QIVPCX_TARGET_AVX2 static Bytes either(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
    // A pixel's byte is its bit's value or 0, so the smaller of it and 1 is the pixel: no compare.
    template <unsigned K>
    QIVPCX_TARGET_AVX2 static Bytes monoPixels(Bytes v) {
        return _mm256_min_epu8(_mm256_and_si256(shuffleWith(v, kSpread<K>), bitOfPixelBytes()), _mm256_set1_epi8(1));
    }
    QIVPCX_TARGET_AVX2 static void restMono1(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
        unpackMono1Ssse3(s, line, row);
    }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_AVX2
#include "pcx/arch/generic/unpack_tpl.h"

namespace pcx {

// Rows shorter than one step go to the 16-byte unpackers whole.
QIVPCX_TARGET_AVX2 void unpackRgb24Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    if (n < Avx2Lanes::kRgbPixels) return unpackRgb24Ssse3(s, line, row);
    generic::unpackRgb24Steps<Avx2Lanes>(s, line, row);
}

QIVPCX_TARGET_AVX2 void unpackPacked4Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    if ((s.width < held ? s.width : held) < 2 * Avx2Lanes::kNibbleBytes) return unpackPacked4Sse2(s, line, row);
    generic::unpackPacked4Steps<Avx2Lanes>(s, line, row);
}

QIVPCX_TARGET_AVX2 void unpackMono1Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    if ((s.width < held ? s.width : held) < generic::kBitsPerStep) return unpackMono1Ssse3(s, line, row);
    generic::unpackMono1Steps<Avx2Lanes>(s, line, row);
}

QIVPCX_TARGET_AVX2 void unpackPlanar1x4Avx2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackPlanar1x4Steps<Avx2Lanes>(s, line, row);
}

}  // namespace pcx
#endif
