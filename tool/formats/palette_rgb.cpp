// Two loops for the same lookup. The plain one stores each pixel as one 4-byte word of its colour
// (the fourth byte is written over by the next pixel), 32-bit words built once per call. The
// AVX-512 VBMI one takes 64 pixels a step:
//
//   indices  i0 i1 ... i63                                  one 64-byte load
//   planes   R = red[i]  G = green[i]  B = blue[i]          two 128-entry permutes a plane, the
//                                                           index's top bit choosing between them
//   out      r0 g0 b0 r1 g1 b1 ... (192 bytes)              three stores, each a permute of R and G
//                                                           with B's bytes permuted into every third
//
// and a step of indices all below 16 a shorter way (kSmallOrder below).
//
// A 4096-square 1-bit picture written as PPM spent 59% of pcxtool's time in the byte-at-a-time
// loop this replaces (three 1-byte copies a pixel).
#include "tool/formats/palette_rgb.h"

#include <cstring>

#include "pcx/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  include <immintrin.h>
#  define PCXTOOL_X86_PERMUTE 1
#endif

namespace pcxtool {
namespace {

void indicesToRgbPlain(const RgbPlanes& colours, const uint8_t* indices, size_t n, uint8_t* rgb) {
    if (n == 0) return;
    uint32_t words[256];
    for (unsigned k = 0; k < 256; k++) {
        const uint8_t c[4] = {colours.red[k], colours.green[k], colours.blue[k], 0};
        std::memcpy(&words[k], c, 4);
    }
    for (size_t i = 0; i + 1 < n; i++) std::memcpy(rgb + 3 * i, &words[indices[i]], 4);
    std::memcpy(rgb + 3 * (n - 1), &words[indices[n - 1]], 3);
}

#ifdef PCXTOOL_X86_PERMUTE
constexpr unsigned kStep = 64;

// Where byte j of the three 64-byte outputs of a step comes from: for red and green, the byte of
// R (0-63) or of G (64-127) that vpermt2b takes; for blue, the byte of B. blueAt marks the bytes
// that are blue.
struct InterleaveOrder {
    alignas(64) uint8_t redGreen[3][kStep];
    alignas(64) uint8_t blue[3][kStep];
    uint64_t blueAt[3];
};
constexpr InterleaveOrder kInterleave = [] {
    InterleaveOrder o{};
    for (unsigned k = 0; k < 3; k++)
        for (unsigned j = 0; j < kStep; j++) {
            const unsigned at = k * kStep + j, pixel = at / 3, channel = at % 3;
            o.redGreen[k][j] = static_cast<uint8_t>(channel == 1 ? kStep + pixel : pixel);
            o.blue[k][j] = static_cast<uint8_t>(pixel);
            if (channel == 2) o.blueAt[k] |= uint64_t{1} << j;
        }
    return o;
}();

// A step whose 64 indices are all below 16 (1 and 4-bit pictures) takes a shorter way: each output
// byte's pixel index, put in place by one permute, plus 16 times its channel is its place in one
// table of the 16 colours' red, green and blue (48 bytes), read by a second permute.
struct SmallPaletteOrder {
    alignas(64) uint8_t pixel[3][kStep];    // output byte j of store k: which of the 64 pixels
    alignas(64) uint8_t channel[3][kStep];  // and 16 times its channel (red 0, green 16, blue 32)
};
constexpr SmallPaletteOrder kSmallOrder = [] {
    SmallPaletteOrder o{};
    for (unsigned k = 0; k < 3; k++)
        for (unsigned j = 0; j < kStep; j++) {
            const unsigned at = k * kStep + j;
            o.pixel[k][j] = static_cast<uint8_t>(at / 3);
            o.channel[k][j] = static_cast<uint8_t>(16 * (at % 3));
        }
    return o;
}();
constexpr unsigned kSmallColours = 16;

struct PlaneTable {
    __m512i quarter[4];  // entries 0-63, 64-127, 128-191, 192-255
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline PlaneTable planeTable(const uint8_t* plane) {
    return {{_mm512_load_si512(plane), _mm512_load_si512(plane + 64), _mm512_load_si512(plane + 128),
             _mm512_load_si512(plane + 192)}};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookUp(const PlaneTable& t, __m512i index,
                                                                             __mmask64 high) {
    const __m512i low = _mm512_permutex2var_epi8(t.quarter[0], index, t.quarter[1]);
    const __m512i top = _mm512_permutex2var_epi8(t.quarter[2], index, t.quarter[3]);
    return _mm512_mask_blend_epi8(high, low, top);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void indicesToRgbPermuted(const RgbPlanes& colours,
                                                                                  const uint8_t* indices, size_t n,
                                                                                  uint8_t* rgb) {
    const PlaneTable red = planeTable(colours.red), green = planeTable(colours.green), blue = planeTable(colours.blue);
    __m512i redGreen[3], blueOrder[3];
    for (unsigned k = 0; k < 3; k++) {
        redGreen[k] = _mm512_load_si512(kInterleave.redGreen[k]);
        blueOrder[k] = _mm512_load_si512(kInterleave.blue[k]);
    }
    alignas(64) uint8_t small[kStep] = {};
    for (unsigned k = 0; k < kSmallColours; k++) {
        small[k] = colours.red[k];
        small[kSmallColours + k] = colours.green[k];
        small[2 * kSmallColours + k] = colours.blue[k];
    }
    const __m512i smallTable = _mm512_load_si512(small);
    const __m512i notSmall = _mm512_set1_epi8(static_cast<char>(0xF0));
    __m512i smallPixel[3], smallChannel[3];
    for (unsigned k = 0; k < 3; k++) {
        smallPixel[k] = _mm512_load_si512(kSmallOrder.pixel[k]);
        smallChannel[k] = _mm512_load_si512(kSmallOrder.channel[k]);
    }
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        const __m512i index = _mm512_loadu_si512(indices + i);
        uint8_t* out = rgb + 3 * i;
        if (_mm512_test_epi8_mask(index, notSmall) == 0) {
            for (unsigned k = 0; k < 3; k++) {
                const __m512i place = _mm512_or_si512(
                    _mm512_maskz_permutexvar_epi8(~__mmask64{0}, smallPixel[k], index), smallChannel[k]);
                _mm512_storeu_si512(out + k * kStep, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, place, smallTable));
            }
            continue;
        }
        const __mmask64 high = _mm512_movepi8_mask(index);
        const __m512i r = lookUp(red, index, high), g = lookUp(green, index, high), b = lookUp(blue, index, high);
        for (unsigned k = 0; k < 3; k++) {
            const __m512i rg = _mm512_permutex2var_epi8(r, redGreen[k], g);
            _mm512_storeu_si512(out + k * kStep, _mm512_mask_permutexvar_epi8(rg, kInterleave.blueAt[k], blueOrder[k], b));
        }
    }
    indicesToRgbPlain(colours, indices + i, n - i, rgb + 3 * i);
}
#endif

}  // namespace

void indicesToRgb(const RgbPlanes& colours, const uint8_t* indices, size_t n, uint8_t* rgb) {
#ifdef PCXTOOL_X86_PERMUTE
    if (pcx::processorFeatures().avx512) return indicesToRgbPermuted(colours, indices, n, rgb);
#endif
    indicesToRgbPlain(colours, indices, n, rgb);
}

}  // namespace pcxtool
