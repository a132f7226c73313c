// Run-length expansion with NEON. The walk, a 64-byte window of codes at a time, and its picture
// are in generic/rle_expand_tpl.h; NEON's own part is below: the window's mask of bytes of 0xC0
// or more (four compares gathered by pairwise additions), and runs filled from a broadcast.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS

namespace pcx {
namespace {

struct NeonLanes {
    using Bytes = uint8x16_t;
    static Bytes splat(uint8_t value) { return vdupq_n_u8(value); }
    static void store16(uint8_t* out, Bytes v) { vst1q_u8(out, v); }
    static void copy16(uint8_t* out, const uint8_t* in) { neon::copy16(out, in); }
    static uint64_t highBytes64(const uint8_t* in) {
        return neon::mask64(neon::countLanes(vld1q_u8(in)), neon::countLanes(vld1q_u8(in + 16)),
                            neon::countLanes(vld1q_u8(in + 32)), neon::countLanes(vld1q_u8(in + 48)));
    }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET
#include "pcx/arch/generic/rle_expand_tpl.h"

namespace pcx {

size_t expandCodesNeon(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen) {
    return generic::expandWindows<NeonLanes>(dst, lineLen, state, src, srcLen);
}

}  // namespace pcx
#endif
