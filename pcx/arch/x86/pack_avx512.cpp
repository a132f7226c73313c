// Packing with AVX-512: true colour split into its planes 64 pixels at a time. Each plane's 64
// bytes are two permutes of the row's 192 bytes (a, b, c):
//
//   plane c, pixel x: row byte 3x + c, lane (3x + c) % 64 of a, b or c
//   step:  the lanes from a and b by one two-source permute, those from c merged by a second
//
// The last pixels the same way with masked loads and stores; plane bytes past the width are 0.
//
// Monochrome takes 64 pixels a step when all of them are 0 or 1: a shuffle reverses each group
// of eight, so the mask of the lanes that are not 0 is the step's eight plane bytes in order.
// A step holding larger values spills them into their neighbours' bits as the plain packer does,
// by going through it. 16 colours take 128 pixels a step: two two-source permutes gather the 64
// left and the 64 right pixels, and one shift and one ternary join them.
#include "pcx/arch/x86/avx_helpers.h"

#include <cstring>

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
        prefetchAhead(p);
        prefetchAhead(p + 64);
        prefetchAhead(p + 128);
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

namespace {

// Lane 8q + r takes lane 8q + 7 - r (the shuffle works within each 16 bytes).
struct alignas(64) ReverseEights {
    uint8_t lanes[64];
};
constexpr ReverseEights makeReverseEights() {
    ReverseEights t{};
    for (uint32_t i = 0; i < 64; i++) t.lanes[i] = static_cast<uint8_t>((i % 16) / 8 * 8 + 7 - i % 8);
    return t;
}
constexpr ReverseEights kReverseEights = makeReverseEights();

// The step's plane bytes, or nothing (false) when a pixel is above 1.
QIVPCX_TARGET_AVX512 inline bool monoBits(__m512i v, __m512i reverse, uint64_t& bits) {
    if (_mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xFE))) != 0) return false;
    const __m512i reversed = _mm512_shuffle_epi8(v, reverse);
    bits = _cvtmask64_u64(_mm512_test_epi8_mask(reversed, reversed));
    return true;
}

constexpr uint32_t kColours16Pixels = 128;

// Byte j of 64: pixel 2j (left) or 2j + 1 (right) of the 128 in (a, b).
struct alignas(64) PixelPairs {
    uint8_t left[64];
    uint8_t right[64];
};
constexpr PixelPairs makePixelPairs() {
    PixelPairs t{};
    for (uint32_t j = 0; j < 64; j++) {
        t.left[j] = static_cast<uint8_t>(2 * j);
        t.right[j] = static_cast<uint8_t>(2 * j + 1);
    }
    return t;
}
constexpr PixelPairs kPixelPairs = makePixelPairs();

// left << 4 | right, kept to 8 bits: the 16-bit shift moves the top of each byte's left
// neighbour into its low nibble, which the mask 0xF0 drops (0xEA is "first & second | third").
QIVPCX_TARGET_AVX512 inline __m512i pairBytes(__m512i a, __m512i b, __m512i left, __m512i right) {
    const __m512i lefts = _mm512_permutex2var_epi8(a, left, b), rights = _mm512_permutex2var_epi8(a, right, b);
    return _mm512_ternarylogic_epi64(_mm512_slli_epi16(lefts, 4), _mm512_set1_epi8(static_cast<char>(0xF0)), rights,
                                     0xEA);
}

}  // namespace

QIVPCX_TARGET_AVX512 void packMonochromeAvx512(const PackShape& shape, const uint8_t* row, uint8_t* plane) {
    const uint32_t width = shape.width, planeBytes = shape.planeBytes;
    const uint64_t flip = shape.invert ? ~uint64_t{0} : 0;
    const __m512i reverse = _mm512_load_si512(kReverseEights.lanes);
    uint32_t i = 0;
    for (; i + kPixels <= width; i += kPixels) {
        prefetchAhead(row + i);
        uint64_t bits;
        if (!monoBits(_mm512_loadu_si512(row + i), reverse, bits)) {
            packMonochrome({kPixels, kPixels / 8, shape.invert}, row + i, plane + i / 8);
            continue;
        }
        bits ^= flip;
        std::memcpy(plane + i / 8, &bits, 8);
    }
    const uint32_t j = i / 8;
    uint64_t bits;
    if (!monoBits(_mm512_maskz_loadu_epi8(_cvtu64_mask64(firstBytes(width - i)), row + i), reverse, bits)) {
        packMonochrome({width - i, planeBytes - j, shape.invert}, row + i, plane + j);
        return;
    }
    // The last pixels and the padding after them; plane bytes past these eight are all padding.
    const uint32_t rest = planeBytes - j;
    _mm_mask_storeu_epi8(plane + j, static_cast<__mmask16>(firstBytes(rest < 8 ? rest : 8)),
                         _mm_cvtsi64_si128(static_cast<long long>(bits ^ flip)));
    if (rest > 8) std::memset(plane + j + 8, static_cast<uint8_t>(flip), rest - 8);
}

QIVPCX_TARGET_AVX512 void packColours16Avx512(const PackShape& shape, const uint8_t* row, uint8_t* plane) {
    const uint32_t width = shape.width, planeBytes = shape.planeBytes;
    const __m512i lefts = _mm512_load_si512(kPixelPairs.left), rights = _mm512_load_si512(kPixelPairs.right);
    uint32_t i = 0;
    for (; i + kColours16Pixels <= width; i += kColours16Pixels) {
        prefetchAhead(row + i);
        prefetchAhead(row + i + 64);
        const __m512i a = _mm512_loadu_si512(row + i), b = _mm512_loadu_si512(row + i + 64);
        _mm512_storeu_si512(plane + i / 2, pairBytes(a, b, lefts, rights));
    }
    // The last pixels (a missing right one is 0) and the padding after them.
    const uint32_t left = width - i, j = i / 2, rest = planeBytes - j;
    const __m512i a = _mm512_maskz_loadu_epi8(_cvtu64_mask64(firstBytes(left)), row + i);
    const __m512i b = _mm512_maskz_loadu_epi8(_cvtu64_mask64(left > 64 ? firstBytes(left - 64) : 0), row + i + 64);
    _mm512_mask_storeu_epi8(plane + j, _cvtu64_mask64(firstBytes(rest)), pairBytes(a, b, lefts, rights));
    if (rest > 64) std::memset(plane + j + 64, 0, rest - 64);
}

}  // namespace pcx
#endif
