// Packing with NEON. True colour: one three-way load splits sixteen blue, green, red pixels
// into planes. 16 colours: one two-way load splits thirty-two pixels into left and right ones,
// each byte then left << 4 | right. Monochrome: sixty-four pixels a step, each shifted to its
// bit and the eight lanes of each plane byte ORed together by pairs:
//
//   lanes    p0<<7 p1<<6 ... p7<<0 | p8<<7 ... | ... 64 lanes in four vectors
//   OR of lanes 2k and 2k + 1 (even lanes | odd lanes), three times -> 8 plane bytes
//
// OR, not addition, so that values above 1 spill into their neighbours' bits as the plain packer
// has them. What is left after the whole vectors goes through the plain packers on the rest of
// the row.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
namespace pcx {
namespace {

constexpr uint32_t kPixels = 16;

// Lane k of the result: lanes 2k and 2k + 1 of a, then of b, ORed.
inline uint8x16_t pairwiseOr(uint8x16_t a, uint8x16_t b) { return vorrq_u8(vuzp1q_u8(a, b), vuzp2q_u8(a, b)); }

}  // namespace

void packTrueColourNeon(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + s.planeBytes;
    uint8_t* blue = planes + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= s.width; i += kPixels) {
        const uint8x16x3_t pixels = vld3q_u8(row + 3 * size_t{i});
        vst1q_u8(blue + i, pixels.val[0]);
        vst1q_u8(green + i, pixels.val[1]);
        vst1q_u8(red + i, pixels.val[2]);
    }
    splitBgrPixels(row + 3 * size_t{i}, s.width - i, red + i, green + i, blue + i);
    for (i = s.width; i < s.planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

void packMonochromeNeon(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    constexpr uint32_t kBytesPerStep = 8;  // 64 pixels
    const int8x16_t toBit = {7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};
    const uint8x8_t flip = vdup_n_u8(s.invert ? 0xFF : 0x00);
    uint32_t j = 0;
    for (; 8 * (j + kBytesPerStep) <= s.width; j += kBytesPerStep) {
        const uint8_t* p = row + 8 * size_t{j};
        // A shift of 8-bit lanes drops what passes bit 7, as the plain packer's byte does.
        const uint8x16_t a = vshlq_u8(vld1q_u8(p), toBit);
        const uint8x16_t b = vshlq_u8(vld1q_u8(p + 16), toBit);
        const uint8x16_t c = vshlq_u8(vld1q_u8(p + 32), toBit);
        const uint8x16_t d = vshlq_u8(vld1q_u8(p + 48), toBit);
        const uint8x16_t quads = pairwiseOr(pairwiseOr(a, b), pairwiseOr(c, d));
        vst1_u8(plane + j, veor_u8(vget_low_u8(pairwiseOr(quads, quads)), flip));
    }
    packMonochrome({s.width - 8 * j, s.planeBytes - j, s.invert}, row + 8 * size_t{j}, plane + j);
}

void packColours16Neon(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= s.width; j += kPixels) {
        const uint8x16x2_t pixels = vld2q_u8(row + 2 * size_t{j});  // left ones, right ones
        vst1q_u8(plane + j, vorrq_u8(vshlq_n_u8(pixels.val[0], 4), pixels.val[1]));
    }
    packColours16({s.width - 2 * j, s.planeBytes - j, false}, row + 2 * size_t{j}, plane + j);
}

}  // namespace pcx
#endif
