// Packing with AVX-512: true colour split into its planes 64 pixels at a time. Each plane's 64
// bytes are two permutes of the row's 192 bytes (a, b, c):
//
//   plane c, pixel x: row byte 3x + c, lane (3x + c) % 64 of a, b or c
//   step:  the lanes from a and b by one two-source permute, those from c merged by a second
//
// The last pixels the same way with masked loads and stores; plane bytes past the width are 0.
#include "pcx/vector_avx.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
namespace pcx {
namespace {

constexpr uint32_t kPixels = 64;

// For each channel (0 blue, 1 green, 2 red): the lane of (a, b) or of c each pixel takes, and
// which pixels take theirs from c.
struct SplitLanes {
    uint8_t lanes[3][64];
    uint64_t fromC[3];
};
constexpr SplitLanes makeSplitLanes() {
    SplitLanes t{};
    for (uint32_t channel = 0; channel < 3; channel++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t byte = 3 * x + channel;
            t.lanes[channel][x] = static_cast<uint8_t>(byte % 128);
            if (byte >= 128) t.fromC[channel] |= uint64_t{1} << x;
        }
    return t;
}
alignas(64) constexpr SplitLanes kSplit = makeSplitLanes();

QIVPCX_TARGET_AVX512 inline __m512i planePart(uint32_t channel, __m512i a, __m512i b, __m512i c) {
    const __m512i lanes = _mm512_loadu_si512(kSplit.lanes[channel]);
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, lanes, b), _cvtu64_mask64(kSplit.fromC[channel]),
                                        lanes, c);
}

}  // namespace

QIVPCX_TARGET_AVX512 void packTrueColourAvx512(const PackShape& shape, const uint8_t* row, uint8_t* planes) {
    const uint32_t width = shape.width, planeBytes = shape.planeBytes;
    uint8_t* const plane[3] = {planes + 2 * size_t{planeBytes}, planes + planeBytes, planes};  // blue, green, red
    uint32_t i = 0;
    for (; i + kPixels <= width; i += kPixels) {
        const uint8_t* p = row + 3 * size_t{i};
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), c = _mm512_loadu_si512(p + 128);
        for (uint32_t channel = 0; channel < 3; channel++)
            _mm512_storeu_si512(plane[channel] + i, planePart(channel, a, b, c));
    }
    if (i < width) {
        const uint32_t left = width - i;
        const uint8_t* p = row + 3 * size_t{i};
        __m512i part[3];
        for (uint32_t k = 0; k < 3; k++)
            part[k] = 64 * k < 3 * left
                          ? _mm512_maskz_loadu_epi8(_cvtu64_mask64(firstBytes(3 * left - 64 * k)), p + 64 * k)
                          : _mm512_setzero_si512();
        const __mmask64 pixels = _cvtu64_mask64(firstBytes(left));
        for (uint32_t channel = 0; channel < 3; channel++)
            _mm512_mask_storeu_epi8(plane[channel] + i, pixels, planePart(channel, part[0], part[1], part[2]));
    }
    for (uint32_t x = width; x < planeBytes; x++) plane[0][x] = plane[1][x] = plane[2][x] = 0;
}

}  // namespace pcx
#endif
