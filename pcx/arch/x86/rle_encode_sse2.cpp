// Plane encoding with SSE2 compares. The walk, a 64-byte window of the plane at a time, and its
// picture are in generic/rle_encode_tpl.h; SSE2's own part is below: the masks of equal
// neighbours and of code starts, sixteen bytes a compare, and a prefetch ahead in the row.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS

namespace pcx {
namespace {

using vec::countBytes16;
using vec::load16;
using vec::mask16;

// Bit i: s[i] starts a code other than a literal's, because it equals s[i + 1] (bit of `equal`)
// or is 0xC0 or more; for 16 bytes at s (s[16] must be readable).
struct CodeMasks {
    uint64_t equal;
    uint64_t coded;
};
QIVPCX_TARGET_SSE2 inline CodeMasks codeMasks16(const uint8_t* s) {
    const __m128i here = load16(s);
    const __m128i eq = _mm_cmpeq_epi8(here, load16(s + 1));
    return {mask16(eq), mask16(_mm_or_si128(eq, countBytes16(here)))};
}

struct Sse2Lanes {
    QIVPCX_TARGET_SSE2 static void copy16(uint8_t* out, const uint8_t* in) { vec::copy16(out, in); }
    QIVPCX_TARGET_SSE2 static CodeMasks codeMasks64(const uint8_t* w) {
        const CodeMasks m0 = codeMasks16(w), m1 = codeMasks16(w + 16), m2 = codeMasks16(w + 32),
                        m3 = codeMasks16(w + 48);
        return {m0.equal | m1.equal << 16 | m2.equal << 32 | m3.equal << 48,
                m0.coded | m1.coded << 16 | m2.coded << 32 | m3.coded << 48};
    }
    QIVPCX_TARGET_SSE2 static uint32_t codedMask16(const uint8_t* s) { return static_cast<uint32_t>(codeMasks16(s).coded); }
    QIVPCX_TARGET_SSE2 static uint32_t differing16(const uint8_t* s, uint8_t v) {
        return ~mask16(_mm_cmpeq_epi8(load16(s), _mm_set1_epi8(static_cast<char>(v)))) & 0xFFFF;
    }
    static void prefetchRow(const uint8_t* s) { prefetchAhead(s); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSE2
#include "pcx/arch/generic/rle_encode_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSE2 size_t encodePlaneSse2(const uint8_t* s, size_t len, uint8_t* out) {
    return generic::encodeWindows<Sse2Lanes>(s, len, out);
}

}  // namespace pcx
#endif
