// Unpacking with SSE2: packed 4-bit pixels split into nibbles thirty-two at a time. The pixels
// past the last whole vector take the plain unpacker, which gives the same rows.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
namespace pcx {

using vec::load16;
using vec::store16;

constexpr uint32_t kPixels = 16;

// Whole vectors of line bytes become pixel pairs; the rest is the plain unpacker's, on the
// shape that remains (one plane, so shifting the start keeps every pixel where it was).
QIVPCX_TARGET_SSE2 void unpackPacked4Sse2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= n; j += kPixels) {
        const __m128i v = load16(line + j);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
        const __m128i lo = _mm_and_si128(v, low4);
        store16(row + 2 * size_t{j}, _mm_unpacklo_epi8(hi, lo));
        store16(row + 2 * size_t{j} + 16, _mm_unpackhi_epi8(hi, lo));
    }
    const ScanlineShape rest{s.bitsPerPlane, s.planes, s.planeBytes - j, s.width - 2 * j};
    unpackPacked4(rest, line + j, row + 2 * size_t{j});
}

}  // namespace pcx
#endif
