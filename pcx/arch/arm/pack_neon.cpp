// Packing with NEON. True colour: one three-way load splits sixteen blue, green, red pixels
// into planes. 16 colours: one two-way load splits thirty-two pixels into left and right ones,
// each byte then left << 4 | right. Monochrome: sixty-four pixels a step, each shifted to its
// bit and the eight lanes of each plane byte ORed together by pairs:
//
//   lanes    p0<<7 p1<<6 ... p7<<0 | p8<<7 ... | ... 64 lanes in four vectors
//   OR of lanes 2k and 2k + 1 (even lanes | odd lanes), three times -> 8 plane bytes
//
// OR, not addition, so that values above 1 spill into their neighbours' bits as the plain packer
// has them. The walks over the row are generic/pack_tpl.h's; what is left after the whole
// vectors goes through the plain packers on the rest of the row.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
namespace pcx {
namespace {

// Lane k of the result: lanes 2k and 2k + 1 of a, then of b, ORed.
inline uint8x16_t pairwiseOr(uint8x16_t a, uint8x16_t b) { return vorrq_u8(vuzp1q_u8(a, b), vuzp2q_u8(a, b)); }

struct NeonLanes {
    static constexpr uint32_t kRgbPixels = 16;
    static void splitRgb(const uint8_t* p, uint8_t* red, uint8_t* green, uint8_t* blue) {
        const uint8x16x3_t pixels = vld3q_u8(p);
        vst1q_u8(blue, pixels.val[0]);
        vst1q_u8(green, pixels.val[1]);
        vst1q_u8(red, pixels.val[2]);
    }

    // Any values: a shift of 8-bit lanes drops what passes bit 7, as the plain packer's byte does.
    static constexpr uint32_t kMonoBytes = 8;  // 64 pixels
    static bool packMono(const uint8_t* p, uint8_t* plane, bool invert) {
        const int8x16_t toBit = {7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};
        const uint8x8_t flip = vdup_n_u8(invert ? 0xFF : 0x00);
        const uint8x16_t a = vshlq_u8(vld1q_u8(p), toBit);
        const uint8x16_t b = vshlq_u8(vld1q_u8(p + 16), toBit);
        const uint8x16_t c = vshlq_u8(vld1q_u8(p + 32), toBit);
        const uint8x16_t d = vshlq_u8(vld1q_u8(p + 48), toBit);
        const uint8x16_t quads = pairwiseOr(pairwiseOr(a, b), pairwiseOr(c, d));
        vst1_u8(plane, veor_u8(vget_low_u8(pairwiseOr(quads, quads)), flip));
        return true;
    }
    static void restMono(const PackShape& s, const uint8_t* row, uint8_t* plane) { packMonochrome(s, row, plane); }

    static constexpr uint32_t kNibbleBytes = 16;
    static void joinNibbles(const uint8_t* p, uint8_t* plane) {
        const uint8x16x2_t pixels = vld2q_u8(p);  // left ones, right ones
        vst1q_u8(plane, vorrq_u8(vshlq_n_u8(pixels.val[0], 4), pixels.val[1]));
    }
    static void restColours16(const PackShape& s, const uint8_t* row, uint8_t* plane) { packColours16(s, row, plane); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET
#include "pcx/arch/generic/pack_tpl.h"

namespace pcx {

void packTrueColourNeon(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    generic::packTrueColourSteps<NeonLanes>(s, row, planes);
}

void packMonochromeNeon(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    generic::packMonochromeSteps<NeonLanes>(s, row, plane);
}

void packColours16Neon(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    generic::packColours16Steps<NeonLanes>(s, row, plane);
}

}  // namespace pcx
#endif
