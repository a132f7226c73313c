// Unpacking with NEON. True colour: sixteen pixels of each plane loaded, stored interleaved as
// blue, green, red by one three-way store. Packed 4-bit pixels: sixteen line bytes split into
// high and low nibbles, stored as pairs by one two-way store. 1-bit planes: sixteen bytes of
// each plane give 128 pixels, eight lanes to a plane byte:
//
//   plane bytes  b0 b1 ... b15
//   lanes        b0 x8 | b1 x8   (a table lookup per sixteen pixels)
//   tested with  80 40 20 10 08 04 02 01 | 80 40 ... 01   -> 0 or 0xFF per pixel
//
// The walks over the row are generic/unpack_tpl.h's. The other layouts, and the pixels past the
// last whole vector, take the plain unpackers, which give the same rows.
#include "pcx/arch/arm/neon_helpers.h"
#include "pcx/arch/generic/lane_tables.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS
#include <array>

namespace pcx {
namespace {

// Lookup k (0..7) copies plane bytes 2k and 2k + 1 across the first and second eight lanes.
template <unsigned K>
constexpr std::array<uint8_t, 16> kSpread = generic::spreadPlaneBytes<uint8_t, 16>(K);

struct NeonLanes {
    using Bytes = uint8x16_t;
    static constexpr uint32_t kRgbPixels = 16;
    static constexpr uint32_t kNibbleBytes = 16;
    static constexpr uint32_t kParts = 8;
    static constexpr uint32_t kPartPixels = 16;

    static void interleaveRgb(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* o) {
        const uint8x16x3_t pixels = {{vld1q_u8(blue), vld1q_u8(green), vld1q_u8(red)}};
        vst3q_u8(o, pixels);
    }
    static void restRgb(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
        interleaveRgbPlanes(line, line + s.planeBytes, line + 2 * size_t{s.planeBytes}, s.width, row);
    }

    static void splitNibbles(const uint8_t* in, uint8_t* out) {
        const uint8x16_t v = vld1q_u8(in);
        const uint8x16x2_t pairs = {{vshrq_n_u8(v, 4), vandq_u8(v, vdupq_n_u8(0x0F))}};
        vst2q_u8(out, pairs);
    }
    static void restPacked4(const ScanlineShape& s, const uint8_t* line, uint8_t* row) { unpackPacked4(s, line, row); }

    static Bytes loadPlane16(const uint8_t* p) { return vld1q_u8(p); }
    static void store(uint8_t* out, Bytes v) { vst1q_u8(out, v); }
    // 0xFF for each of the 16 pixels, from plane bytes 2k and 2k + 1 of v, whose bit is set.
    template <unsigned K>
    static Bytes pixelBits(Bytes v) {
        const uint8x16_t bitOfPixel = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
                                       0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
        return vtstq_u8(vqtbl1q_u8(v, vld1q_u8(kSpread<K>.data())), bitOfPixel);
    }
    static Bytes weighted(Bytes bits, uint8_t weight) { return vandq_u8(bits, vdupq_n_u8(weight)); }
    static Bytes either(Bytes a, Bytes b) { return vorrq_u8(a, b); }
    template <unsigned K>
    static Bytes monoPixels(Bytes v) {
        return weighted(pixelBits<K>(v), 1);
    }
    static void restMono1(const ScanlineShape& s, const uint8_t* line, uint8_t* row) { unpackMono1(s, line, row); }
};

}  // namespace
}  // namespace pcx

#define QIVPCX_WALK_TARGET
#include "pcx/arch/generic/unpack_tpl.h"

namespace pcx {

void unpackRgb24Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackRgb24Steps<NeonLanes>(s, line, row);
}

void unpackPacked4Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackPacked4Steps<NeonLanes>(s, line, row);
}

void unpackMono1Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackMono1Steps<NeonLanes>(s, line, row);
}

void unpackPlanar1x4Neon(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    generic::unpackPlanar1x4Steps<NeonLanes>(s, line, row);
}

}  // namespace pcx
#endif
