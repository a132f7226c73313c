// Plane encoding with NEON compares. The walk, a 64-byte window of the plane at a time, and its
// picture are in generic/rle_encode_tpl.h; NEON's own part is below: the masks of equal
// neighbours and of code starts, sixteen lanes a compare gathered by pairwise additions.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS

namespace pcx {
namespace {

// For 16 bytes at s (s[16] must be readable): lanes equal to their right neighbour, and lanes
// that start a code other than a literal's (equal to the next, or 0xC0 or more).
struct CodeLanes {
    uint8x16_t equal;
    uint8x16_t coded;
};
inline CodeLanes codeLanes16(const uint8_t* s) {
    const uint8x16_t here = vld1q_u8(s);
    const uint8x16_t eq = vceqq_u8(here, vld1q_u8(s + 1));
    return {eq, vorrq_u8(eq, neon::countLanes(here))};
}

struct NeonLanes {
    struct CodeMasks {
        uint64_t equal;
        uint64_t coded;
    };
    static void copy16(uint8_t* out, const uint8_t* in) { neon::copy16(out, in); }
    static CodeMasks codeMasks64(const uint8_t* w) {
        const CodeLanes m0 = codeLanes16(w), m1 = codeLanes16(w + 16), m2 = codeLanes16(w + 32),
                        m3 = codeLanes16(w + 48);
        return {neon::mask64(m0.equal, m1.equal, m2.equal, m3.equal),
                neon::mask64(m0.coded, m1.coded, m2.coded, m3.coded)};
    }
    static uint32_t codedMask16(const uint8_t* s) { return neon::mask16(codeLanes16(s).coded); }
    static uint32_t differing16(const uint8_t* s, uint8_t v) {
        return ~neon::mask16(vceqq_u8(vld1q_u8(s), vdupq_n_u8(v))) & 0xFFFF;
    }
    static void prefetchRow(const uint8_t*) {}
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET
#include "pcx/arch/generic/rle_encode_tpl.h"

namespace pcx {

size_t encodePlaneNeon(const uint8_t* s, size_t len, uint8_t* out) { return generic::encodeWindows<NeonLanes>(s, len, out); }

}  // namespace pcx
#endif
