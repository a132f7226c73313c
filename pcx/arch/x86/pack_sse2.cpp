// Packing with SSE2. Monochrome takes sixteen pixels a step when all of them are 0 or 1 (their
// bits are then the compare mask, reversed per byte by a table); other values spill into their
// neighbours' bits, which the plain packer does. 16 colours pack thirty-two pixels a step in
// 16-bit lanes. What is left after the whole vectors goes through the plain packers on the rest
// of the row.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>

namespace pcx {
namespace {

using vec::load16;
using vec::store16;

constexpr uint32_t kPixels = 16;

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

}  // namespace

// Sixteen pixels a step when all of them are 0 or 1; a step with larger values, and the pixels
// after the last whole step, go through the plain packer.
QIVPCX_TARGET_SSE2 void packMonochromeSse2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    const uint8_t flip = s.invert ? 0xFF : 0x00;
    const __m128i aboveOne = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero = _mm_setzero_si128();
    uint32_t j = 0;
    for (; 8 * (j + 2) <= s.width; j += 2) {
        const __m128i v = load16(row + 8 * size_t{j});
        if (vec::mask16(_mm_cmpeq_epi8(_mm_and_si128(v, aboveOne), zero)) != 0xFFFF) {
            packMonochrome({16, 2, s.invert}, row + 8 * size_t{j}, plane + j);
            continue;
        }
        const uint32_t ones = ~vec::mask16(_mm_cmpeq_epi8(v, zero));
        plane[j] = static_cast<uint8_t>(kReversed[ones & 0xFF] ^ flip);
        plane[j + 1] = static_cast<uint8_t>(kReversed[(ones >> 8) & 0xFF] ^ flip);
    }
    packMonochrome({s.width - 8 * j, s.planeBytes - j, s.invert}, row + 8 * size_t{j}, plane + j);
}

QIVPCX_TARGET_SSE2 void packColours16Sse2(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= s.width; j += kPixels) {
        const uint8_t* p = row + 2 * size_t{j};
        const __m128i a = load16(p), b = load16(p + 16);
        // Lane w = left | right << 8: the byte is (left << 4 | right) kept to 8 bits.
        const __m128i pa = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), lowByte);
        const __m128i pb = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), lowByte);
        store16(plane + j, _mm_packus_epi16(pa, pb));
    }
    packColours16({s.width - 2 * j, s.planeBytes - j, false}, row + 2 * size_t{j}, plane + j);
}

}  // namespace pcx
#endif
