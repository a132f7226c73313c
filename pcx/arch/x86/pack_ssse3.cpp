// Packing with SSSE3. True colour is split into planes sixteen pixels at a time with byte
// shuffles. Monochrome takes sixteen pixels a step when all of them are 0 or 1: each group of
// eight reversed by a shuffle, so the compare mask is the plane bytes in order; other values
// spill into their neighbours' bits, which the plain packer does. The walks over the row are
// generic/pack_tpl.h's; what is left after the whole vectors goes through the plain packers on
// the rest of the row.
#include "pcx/arch/generic/lane_tables.h"
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <cstring>

namespace pcx {
namespace {

using vec::load16;
using vec::shuffleWith;
using vec::store16;

// For input vector `part` (bytes 16 part ... of 48 blue, green, red bytes), the shuffle that
// moves channel c's bytes of that part to their pixel positions.
template <unsigned Part, unsigned Channel>
constexpr std::array<char, 16> kSplit = generic::splitBgrBytes<16>(Part, Channel);

template <unsigned Channel>
QIVPCX_TARGET_SSSE3 inline __m128i gatherChannel(__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(shuffleWith(a, kSplit<0, Channel>), shuffleWith(b, kSplit<1, Channel>)),
                        shuffleWith(c, kSplit<2, Channel>));
}

struct Ssse3Lanes {
    static constexpr uint32_t kRgbPixels = 16;
    QIVPCX_TARGET_SSSE3 static void splitRgb(const uint8_t* p, uint8_t* red, uint8_t* green, uint8_t* blue) {
        prefetchAhead(p);
        const __m128i a = load16(p), b = load16(p + 16), c = load16(p + 32);
        store16(blue, gatherChannel<0>(a, b, c));
        store16(green, gatherChannel<1>(a, b, c));
        store16(red, gatherChannel<2>(a, b, c));
    }

    // With SSSE3 the bits come out in order: each group of eight pixels is reversed by a shuffle
    // and shifted into the top bit of its byte, so the byte mask is the plane bytes themselves.
    static constexpr uint32_t kMonoBytes = 2;
    QIVPCX_TARGET_SSSE3 static bool packMono(const uint8_t* row, uint8_t* plane, bool invert) {
        const __m128i v = load16(row);
        if (!vec::allZeroOrOne16(v)) return false;
        const uint32_t flip = invert ? 0xFFFF : 0x0000;
        const __m128i reverse8 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        // Values are 0 or 1 here, so a 16-bit shift moves no bit into the neighbouring byte.
        const __m128i top = _mm_slli_epi16(_mm_shuffle_epi8(v, reverse8), 7);
        const uint16_t bits = static_cast<uint16_t>(vec::mask16(top) ^ flip);
        std::memcpy(plane, &bits, 2);
        return true;
    }
    static void restMono(const PackShape& s, const uint8_t* row, uint8_t* plane) { packMonochrome(s, row, plane); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSSE3
#include "pcx/arch/generic/pack_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSSE3 void packTrueColourSsse3(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    generic::packTrueColourSteps<Ssse3Lanes>(s, row, planes);
}

QIVPCX_TARGET_SSSE3 void packMonochromeSsse3(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    generic::packMonochromeSteps<Ssse3Lanes>(s, row, plane);
}

}  // namespace pcx
#endif
