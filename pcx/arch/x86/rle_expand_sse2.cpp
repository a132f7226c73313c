// Run-length expansion with 16-byte loads and stores (SSE2; the SSSE3 table uses it too, as no
// shuffle made a faster one). The walk, a 64-byte window of codes at a time, and its picture are
// in generic/rle_expand_tpl.h; SSE2's own part is below: the window's mask of bytes of 0xC0 or
// more in four compares, and runs filled from a table of splats.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>

namespace pcx {
namespace {

// Sixteen copies of every byte value: one load instead of a broadcast on the way of each run.
struct alignas(16) Splat {
    uint8_t bytes[16];
};
constexpr std::array<Splat, 256> makeSplats() {
    std::array<Splat, 256> t{};
    for (unsigned v = 0; v < 256; v++)
        for (unsigned k = 0; k < 16; k++) t[v].bytes[k] = static_cast<uint8_t>(v);
    return t;
}
alignas(16) constexpr std::array<Splat, 256> kSplats = makeSplats();

struct Sse2Lanes {
    using Bytes = __m128i;
    QIVPCX_TARGET_SSE2 static Bytes splat(uint8_t value) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kSplats[value].bytes));
    }
    QIVPCX_TARGET_SSE2 static void store16(uint8_t* out, Bytes v) { vec::store16(out, v); }
    QIVPCX_TARGET_SSE2 static void copy16(uint8_t* out, const uint8_t* in) { vec::copy16(out, in); }
    QIVPCX_TARGET_SSE2 static uint64_t highBytes64(const uint8_t* in) {
        using vec::countMask16;
        return countMask16(in) | countMask16(in + 16) << 16 | countMask16(in + 32) << 32 | countMask16(in + 48) << 48;
    }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET QIVPCX_TARGET_SSE2
#include "pcx/arch/generic/rle_expand_tpl.h"

namespace pcx {

QIVPCX_TARGET_SSE2 size_t expandCodesSse2(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                          size_t srcLen) {
    return generic::expandWindows<Sse2Lanes>(dst, lineLen, state, src, srcLen);
}

}  // namespace pcx
#endif
