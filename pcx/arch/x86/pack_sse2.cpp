// Packing with SSE2. Monochrome takes sixteen pixels a step when all of them are 0 or 1 (their
// bits are then the compare mask, reversed per byte by a table); other values spill into their
// neighbours' bits, which the plain packer does. 16 colours pack thirty-two pixels a step in
// 16-bit lanes. The walks over the row are generic/pack_tpl.h's; what is left after the whole
// vectors goes through the plain packers on the rest of the row.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>

namespace pcx {
namespace {

using vec::load16;
using vec::store16;

constexpr std::array<uint8_t, 256> makeReversed() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; v++) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; k++) r |= ((v >> k) & 1) << (7 - k);
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr auto kReversed = makeReversed();

struct Sse2Lanes {
    // Sixteen pixels a step when all of them are 0 or 1: their bits are the compare mask, each
    // byte reversed by the table.
    static constexpr uint32_t kMonoBytes = 2;
    QIVPCX_TARGET_SSE2 static bool packMono(const uint8_t* row, uint8_t* plane, bool invert) {
        const __m128i v = load16(row);
        if (!vec::allZeroOrOne16(v)) return false;
        const uint8_t flip = invert ? 0xFF : 0x00;
        const uint32_t ones = ~vec::mask16(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
        plane[0] = static_cast<uint8_t>(kReversed[ones & 0xFF] ^ flip);
        plane[1] = static_cast<uint8_t>(kReversed[(ones >> 8) & 0xFF] ^ flip);
        return true;
    }
    static void restMono(const PackShape& s, const uint8_t* row, uint8_t* plane) { packMonochrome(s, row, plane); }

    static constexpr uint32_t kNibbleBytes = 16;
    QIVPCX_TARGET_SSE2 static void joinNibbles(const uint8_t* p, uint8_t* plane) {
        const __m128i lowByte = _mm_set1_epi16(0x00FF);
        const __m128i a = load16(p), b = load16(p + 16);
        // Lane w = left | right << 8: the byte is (left << 4 | right) kept to 8 bits.
        const __m128i pa = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), lowByte);
        const __m128i pb = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), lowByte);
        store16(plane, _mm_packus_epi16(pa, pb));
    }
    static void restColours16(const PackShape& s, const uint8_t* row, uint8_t* plane) { packColours16(s, row, plane); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSE2
#include "pcx/arch/generic/pack_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSE2 void packMonochromeSse2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    generic::packMonochromeSteps<Sse2Lanes>(s, row, plane);
}

QIVPCX_TARGET_SSE2 void packColours16Sse2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    generic::packColours16Steps<Sse2Lanes>(s, row, plane);
}

}  // namespace pcx
#endif
