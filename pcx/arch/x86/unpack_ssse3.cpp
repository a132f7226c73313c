// Unpacking with SSSE3: true colour interleaved sixteen pixels at a time with byte shuffles, and
// 1-bit planes spread to bytes 128 pixels at a time (a shuffle copies each plane byte across
// eight bytes, a compare with one bit per byte tells each pixel's bit). The walks over the row
// are generic/unpack_tpl.h's; the other layouts, and the pixels past the last whole vector, take
// the plain unpackers, which give the same rows.
#include "pcx/arch/generic/lane_tables.h"
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
namespace pcx {
namespace {

using vec::kShuffleZero;
using vec::load16;
using vec::shuffleWith;
using vec::store16;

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

// Shuffle k (0..7) copies bytes 2k and 2k + 1 of a vector across the first and second eight
// bytes; a pixel's bit is then tested against its place in kBitOfPixel.
template <unsigned K>
constexpr std::array<char, 16> kSpread = generic::spreadPlaneBytes<char, 16>(K);
constexpr std::array<char, 16> kBitOfPixel = {
    char(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, char(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

struct Ssse3Lanes {
    using Bytes = __m128i;
    static constexpr uint32_t kRgbPixels = 16;
    static constexpr uint32_t kParts = 8;
    static constexpr uint32_t kPartPixels = 16;

    QIVPCX_TARGET_SSSE3 static void interleaveRgb(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                                  uint8_t* o) {
        const __m128i r = load16(red), g = load16(green), b = load16(blue);
        store16(o, interleavePart<0>(b, g, r));
        store16(o + 16, interleavePart<1>(b, g, r));
        store16(o + 32, interleavePart<2>(b, g, r));
    }
    static void restRgb(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
        interleaveRgbPlanes(line, line + s.planeBytes, line + 2 * size_t{s.planeBytes}, s.width, row);
    }

    QIVPCX_TARGET_SSSE3 static Bytes loadPlane16(const uint8_t* p) { return load16(p); }
    QIVPCX_TARGET_SSSE3 static void store(uint8_t* out, Bytes v) { store16(out, v); }
    // 0xFF for each of 16 pixels whose bit is set, from plane bytes 2k and 2k + 1 of v.
    template <unsigned K>
    QIVPCX_TARGET_SSSE3 static Bytes pixelBits(Bytes v) {
        const __m128i bitOfPixel = load16(reinterpret_cast<const uint8_t*>(kBitOfPixel.data()));
        return _mm_cmpeq_epi8(_mm_and_si128(shuffleWith(v, kSpread<K>), bitOfPixel), bitOfPixel);
    }
    QIVPCX_TARGET_SSSE3 static Bytes weighted(Bytes bits, uint8_t weight) {
        return _mm_and_si128(bits, _mm_set1_epi8(static_cast<char>(weight)));
    }
    QIVPCX_TARGET_SSSE3 static Bytes either(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
    template <unsigned K>
    QIVPCX_TARGET_SSSE3 static Bytes monoPixels(Bytes v) {
        return weighted(pixelBits<K>(v), 1);
    }
    static void restMono1(const ScanlineShape& s, const uint8_t* line, uint8_t* row) { unpackMono1(s, line, row); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSSE3
#include "pcx/arch/generic/unpack_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSSE3 void unpackRgb24Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackRgb24Steps<Ssse3Lanes>(s, line, row);
}

QIVPCX_TARGET_SSSE3 void unpackMono1Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackMono1Steps<Ssse3Lanes>(s, line, row);
}

QIVPCX_TARGET_SSSE3 void unpackPlanar1x4Ssse3(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackPlanar1x4Steps<Ssse3Lanes>(s, line, row);
}

}  // namespace pcx
#endif
