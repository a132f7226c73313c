// Unpacking with AVX-512: true colour interleaved 64 pixels at a time. Each 64-byte part of the
// 192 row bytes is two permutes of the three planes' 64 bytes:
//
//   row:   B0 G0 R0 B1 G1 R1 ...      part p, byte j: pixel (64p + j) / 3, channel (64p + j) % 3
//   step:  blue and green lanes from one two-source permute, red lanes merged from a second
//
// The last pixels of a row the same way with masked loads and stores, so nothing is read or
// written past the planes or the row. The other layouts keep the 16-byte unpackers.
#include "pcx/vector_avx.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
namespace pcx {
namespace {

constexpr uint32_t kPixels = 64;

// For each part: the lane each row byte takes (blue: 0..63, green: 64..127 of the two-source
// permute; red: 0..63 of red), and which row bytes are red.
struct InterleaveLanes {
    uint8_t lanes[3][64];
    uint64_t red[3];
};
constexpr InterleaveLanes makeInterleaveLanes() {
    InterleaveLanes t{};
    for (uint32_t part = 0; part < 3; part++)
        for (uint32_t j = 0; j < 64; j++) {
            const uint32_t k = 64 * part + j, pixel = k / 3, channel = k % 3;
            t.lanes[part][j] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
            if (channel == 2) t.red[part] |= uint64_t{1} << j;
        }
    return t;
}
alignas(64) constexpr InterleaveLanes kInterleave = makeInterleaveLanes();

QIVPCX_TARGET_AVX512 inline __m512i rowPart(uint32_t part, __m512i b, __m512i g, __m512i r) {
    const __m512i lanes = _mm512_loadu_si512(kInterleave.lanes[part]);
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, lanes, g), _cvtu64_mask64(kInterleave.red[part]),
                                        lanes, r);
}

}  // namespace

QIVPCX_TARGET_AVX512 void unpackRgb24Avx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* red = line;
    const uint8_t* green = line + s.planeBytes;
    const uint8_t* blue = line + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= n; i += kPixels) {
        const __m512i r = _mm512_loadu_si512(red + i), g = _mm512_loadu_si512(green + i), b = _mm512_loadu_si512(blue + i);
        uint8_t* o = row + 3 * size_t{i};
        _mm512_storeu_si512(o, rowPart(0, b, g, r));
        _mm512_storeu_si512(o + 64, rowPart(1, b, g, r));
        _mm512_storeu_si512(o + 128, rowPart(2, b, g, r));
    }
    if (i < n) {
        const uint32_t left = n - i;
        const __mmask64 pixels = _cvtu64_mask64(firstBytes(left));
        const __m512i r = _mm512_maskz_loadu_epi8(pixels, red + i), g = _mm512_maskz_loadu_epi8(pixels, green + i),
                      b = _mm512_maskz_loadu_epi8(pixels, blue + i);
        uint8_t* o = row + 3 * size_t{i};
        for (uint32_t part = 0; part < 3 && 64 * part < 3 * left; part++)
            _mm512_mask_storeu_epi8(o + 64 * part, _cvtu64_mask64(firstBytes(3 * left - 64 * part)),
                                    rowPart(part, b, g, r));
    }
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

}  // namespace pcx
#endif
