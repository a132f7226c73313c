// Unpacking with SSE2: packed 4-bit pixels split into nibbles thirty-two at a time. The pixels
// past the last whole vector take the plain unpacker, which gives the same rows (the walk is
// generic/unpack_tpl.h's).
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
namespace pcx {
namespace {

using vec::load16;
using vec::store16;

struct Sse2Lanes {
    static constexpr uint32_t kNibbleBytes = 16;
    QIVPCX_TARGET_SSE2 static void splitNibbles(const uint8_t* in, uint8_t* out) {
        const __m128i low4 = _mm_set1_epi8(0x0F);
        const __m128i v = load16(in);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
        const __m128i lo = _mm_and_si128(v, low4);
        store16(out, _mm_unpacklo_epi8(hi, lo));
        store16(out + 16, _mm_unpackhi_epi8(hi, lo));
    }
    static void restPacked4(const ScanlineShape& s, const uint8_t* line, uint8_t* row) { unpackPacked4(s, line, row); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSE2
#include "pcx/arch/generic/unpack_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSE2 void unpackPacked4Sse2(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackPacked4Steps<Sse2Lanes>(s, line, row);
}

}  // namespace pcx
#endif
