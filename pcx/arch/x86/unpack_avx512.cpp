// Unpacking with AVX-512: true colour interleaved 64 pixels at a time. Each 64-byte part of the
// 192 row bytes is two permutes of the three planes' 64 bytes:
//
//   row:   B0 G0 R0 B1 G1 R1 ...      part p, byte j: pixel (64p + j) / 3, channel (64p + j) % 3
//   step:  blue and green lanes from one two-source permute, red lanes merged from a second
//
// Monochrome takes 64 pixels a step from eight line bytes copied to every 64-bit lane:
//
//   pixel 8q + r:  bit 7 - r of line byte q = bit 8q + 7 - r of the lane
//   step:          one multishift moves each pixel's bit to bit 0 of its own byte, a mask keeps it
//
// 1 bit x 4 planes takes 128 pixels a step: the four plane bytes of eight pixels gathered into
// one 64-bit lane and transposed as a bit matrix (GFNI).
//
// Packed 4-bit pixels take 128 a step: the high and the low nibbles of 64 bytes, interleaved by
// two two-source permutes. The last pixels of a row the same way with masked loads and stores,
// so nothing is read or written past the planes or the row.
#include "pcx/arch/x86/avx_helpers.h"

#include <cstring>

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

// Pixels [i, i + count) of the three planes into the row, count at most 64, by masked loads and
// stores: nothing is read or written past them.
QIVPCX_TARGET_AVX512 inline void interleaveFew(const uint8_t* const plane[3], uint32_t i, uint32_t count, uint8_t* row) {
    const __mmask64 pixels = _cvtu64_mask64(firstBytes(count));
    const __m512i r = _mm512_maskz_loadu_epi8(pixels, plane[0] + i), g = _mm512_maskz_loadu_epi8(pixels, plane[1] + i),
                  b = _mm512_maskz_loadu_epi8(pixels, plane[2] + i);
    uint8_t* o = row + 3 * size_t{i};
    for (uint32_t part = 0; part < 3 && 64 * part < 3 * count; part++)
        _mm512_mask_storeu_epi8(o + 64 * part, _cvtu64_mask64(firstBytes(3 * count - 64 * part)), rowPart(part, b, g, r));
}

// Whole steps of 64 pixels from i while they fit in n; returns the first pixel not written. With
// kStreaming the row bytes of pixel i start a 64-byte line, and the stores skip the cache.
template <bool kStreaming>
QIVPCX_TARGET_AVX512 inline uint32_t interleaveSteps(const uint8_t* const plane[3], uint32_t i, uint32_t n, uint8_t* row) {
    for (; i + kPixels <= n; i += kPixels) {
        const __m512i r = _mm512_loadu_si512(plane[0] + i), g = _mm512_loadu_si512(plane[1] + i),
                      b = _mm512_loadu_si512(plane[2] + i);
        uint8_t* o = row + 3 * size_t{i};
        for (uint32_t part = 0; part < 3; part++) {
            if constexpr (kStreaming)
                _mm512_stream_si512(reinterpret_cast<__m512i*>(o + 64 * part), rowPart(part, b, g, r));
            else
                _mm512_storeu_si512(o + 64 * part, rowPart(part, b, g, r));
        }
    }
    return i;
}

QIVPCX_TARGET_AVX512 void interleaveRgb24(const ScanlineShape& s, const uint8_t* line, uint8_t* row, bool streaming) {
    const uint32_t n = s.width < s.planeBytes ? s.width : s.planeBytes;
    const uint8_t* const plane[3] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes}};  // red, green, blue
    uint32_t i = 0;
    // The first pixel whose 3 bytes start a 64-byte line: 43 is 3's inverse modulo 64.
    const uint32_t aligned = static_cast<uint32_t>((0 - reinterpret_cast<uintptr_t>(row)) * 43 % 64);
    if (streaming && aligned + kPixels <= n) {
        if (aligned != 0) interleaveFew(plane, 0, aligned, row);
        i = interleaveSteps<true>(plane, aligned, n, row);
    }
    i = interleaveSteps<false>(plane, i, n, row);
    if (i < n) interleaveFew(plane, i, n - i, row);
    for (size_t k = 3 * size_t{n}; k < 3 * size_t{s.width}; k++) row[k] = 0;
}

}  // namespace

QIVPCX_TARGET_AVX512 void unpackRgb24Avx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    interleaveRgb24(s, line, row, false);
}

QIVPCX_TARGET_AVX512 void unpackRgb24StreamingAvx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    interleaveRgb24(s, line, row, true);
}

namespace {

// Multishift controls: byte r of lane q starts at bit 8q + 7 - r of its lane, which puts that
// pixel's bit at bit 0.
struct alignas(64) BitSelect {
    uint8_t bytes[64];
};
constexpr BitSelect makeBitSelect() {
    BitSelect t{};
    for (uint32_t i = 0; i < 64; i++) t.bytes[i] = static_cast<uint8_t>(8 * (i / 8) + 7 - i % 8);
    return t;
}
constexpr BitSelect kBitSelect = makeBitSelect();

// The unmasked multishift and broadcast fill their unused source with an "undefined" vector
// that GCC 12 warns of as uninitialised; the zero-masked forms with every lane kept are the
// same instructions.
constexpr __mmask64 kAllBytes = ~__mmask64{0};
QIVPCX_TARGET_AVX512 inline __m512i multishift(__m512i select, __m512i bytes) {
    return _mm512_maskz_multishift_epi64_epi8(kAllBytes, select, bytes);
}

// Eight plane bytes in every lane; the masked form reads only the first `bytes` of them.
QIVPCX_TARGET_AVX512 inline __m512i planeBytes8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return _mm512_set1_epi64(static_cast<long long>(v));
}
QIVPCX_TARGET_AVX512 inline __m512i planeBytes8(const uint8_t* p, uint32_t bytes) {
    return _mm512_maskz_broadcastq_epi64(0xFF, _mm_maskz_loadu_epi8(static_cast<__mmask16>(firstBytes(bytes)), p));
}

QIVPCX_TARGET_AVX512 inline __m512i monoPixels(__m512i bytes, __m512i select, __m512i one) {
    return _mm512_and_si512(multishift(select, bytes), one);
}

}  // namespace

QIVPCX_TARGET_AVX512 void unpackMono1Avx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const __m512i select = _mm512_load_si512(kBitSelect.bytes), one = _mm512_set1_epi8(1);
    uint32_t i = 0;
    for (; i + kPixels <= n; i += kPixels) _mm512_storeu_si512(row + i, monoPixels(planeBytes8(line + i / 8), select, one));
    if (i < n) {
        const uint32_t left = n - i;
        _mm512_mask_storeu_epi8(row + i, _cvtu64_mask64(firstBytes(left)),
                                monoPixels(planeBytes8(line + i / 8, (left + 7) / 8), select, one));
    }
    std::memset(row + n, 0, s.width - n);
}

namespace {

// Byte m of lane g of a step's half h (pixels 64h + 8g ... + 7) is byte 8h + g of plane 7 - m
// for m of 4 to 7 and 0 below: lanes of (planes 0 and 1, planes 2 and 3), 16 bytes each.
struct alignas(64) PlanarLanes {
    uint8_t lanes[2][64];
};
constexpr PlanarLanes makePlanarLanes() {
    PlanarLanes t{};
    for (uint32_t h = 0; h < 2; h++)
        for (uint32_t i = 0; i < 64; i++) {
            const uint32_t g = i / 8, m = i % 8, k = 7 - m;
            t.lanes[h][i] = m < 4 ? 0 : static_cast<uint8_t>((k < 2 ? 16 * k : 64 + 16 * (k - 2)) + 8 * h + g);
        }
    return t;
}
constexpr PlanarLanes kPlanarLanes = makePlanarLanes();
constexpr uint64_t kPlaneBytesOfLane = 0xF0F0F0F0F0F0F0F0ull;
// Byte r of every lane: the bit of pixel r in its plane byte (bit 7 - r).
constexpr int64_t kBitOfPixel = 0x0102040810204080;
constexpr uint32_t kPlanarPixels = 128;

// Sixteen bytes of each plane, the first two planes in one register and the last two in another
// (only their first 32 bytes used); the masked form reads only the first `bytes` of each.
struct PlanePairs {
    __m512i first, last;
};
QIVPCX_TARGET_AVX512 inline __m512i pairOf(__m128i a, __m128i b) {
    return _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
}
QIVPCX_TARGET_AVX512 inline PlanePairs planeBytes16(const uint8_t* const (&plane)[4], uint32_t at) {
    __m128i q[4];
    for (uint32_t k = 0; k < 4; k++) q[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane[k] + at));
    return {pairOf(q[0], q[1]), pairOf(q[2], q[3])};
}
QIVPCX_TARGET_AVX512 inline PlanePairs planeBytes16(const uint8_t* const (&plane)[4], uint32_t at, uint32_t bytes) {
    const __mmask16 keep = static_cast<__mmask16>(firstBytes(bytes));
    __m128i q[4];
    for (uint32_t k = 0; k < 4; k++) q[k] = _mm_maskz_loadu_epi8(keep, plane[k] + at);
    return {pairOf(q[0], q[1]), pairOf(q[2], q[3])};
}

// Each lane holds one byte of every plane, plane k in byte 7 - k: as a bit matrix, its product
// with byte r of bitOfPixel has in bit k bit 7 - r of plane k, which is pixel r's index.
QIVPCX_TARGET_AVX512 inline __m512i planarPixels(const PlanePairs& p, __m512i lanes, __m512i bitOfPixel) {
    const __m512i matrix = _mm512_maskz_permutex2var_epi8(_cvtu64_mask64(kPlaneBytesOfLane), p.first, lanes, p.last);
    return _mm512_gf2p8affine_epi64_epi8(bitOfPixel, matrix, 0);
}

}  // namespace

// 1 bit x 4 planes, 128 pixels a step from sixteen bytes of each plane: a permute sets the four
// plane bytes of each group of eight pixels in one 64-bit lane, and a bit-matrix product
// (GFNI) transposes each lane, so that pixel r of the group holds bit 7 - r of plane k as bit k.
QIVPCX_TARGET_AVX512 void unpackPlanar1x4Avx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 8;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const uint8_t* const plane[4] = {line, line + s.planeBytes, line + 2 * size_t{s.planeBytes},
                                     line + 3 * size_t{s.planeBytes}};
    const __m512i first = _mm512_load_si512(kPlanarLanes.lanes[0]), second = _mm512_load_si512(kPlanarLanes.lanes[1]);
    const __m512i bitOfPixel = _mm512_set1_epi64(kBitOfPixel);
    uint32_t i = 0;
    for (; i + kPlanarPixels <= n; i += kPlanarPixels) {
        const PlanePairs p = planeBytes16(plane, i / 8);
        _mm512_storeu_si512(row + i, planarPixels(p, first, bitOfPixel));
        _mm512_storeu_si512(row + i + 64, planarPixels(p, second, bitOfPixel));
    }
    if (i < n) {
        const uint32_t left = n - i;
        const PlanePairs p = planeBytes16(plane, i / 8, (left + 7) / 8);
        _mm512_mask_storeu_epi8(row + i, _cvtu64_mask64(firstBytes(left)), planarPixels(p, first, bitOfPixel));
        if (left > 64)
            _mm512_mask_storeu_epi8(row + i + 64, _cvtu64_mask64(firstBytes(left - 64)),
                                    planarPixels(p, second, bitOfPixel));
    }
    std::memset(row + n, 0, s.width - n);
}

namespace {

// 128 pixels a step: row bytes 2j and 2j + 1 of the step's first and second 64 take the high and
// the low nibble of line byte j (first) or 32 + j (second), kInterleaveHalves over (high, low).
constexpr uint32_t kPackedPixels = 128;

}  // namespace

QIVPCX_TARGET_AVX512 void unpackPacked4Avx512(const ScanlineShape& s, const uint8_t* line, uint8_t* row) {
    const uint64_t held = uint64_t{s.planeBytes} * 2;
    const uint32_t n = static_cast<uint32_t>(s.width < held ? s.width : held);
    const __m512i low4 = _mm512_set1_epi8(0x0F);
    const __m512i first = _mm512_load_si512(kInterleaveHalves.lanes[0]), second = _mm512_load_si512(kInterleaveHalves.lanes[1]);
    uint32_t i = 0;
    for (; i + kPackedPixels <= n; i += kPackedPixels) {
        const __m512i v = _mm512_loadu_si512(line + i / 2);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), low4), low = _mm512_and_si512(v, low4);
        _mm512_storeu_si512(row + i, _mm512_permutex2var_epi8(high, first, low));
        _mm512_storeu_si512(row + i + 64, _mm512_permutex2var_epi8(high, second, low));
    }
    if (i < n) {
        const uint32_t left = n - i;
        const __m512i v = _mm512_maskz_loadu_epi8(_cvtu64_mask64(firstBytes((left + 1) / 2)), line + i / 2);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), low4), low = _mm512_and_si512(v, low4);
        _mm512_mask_storeu_epi8(row + i, _cvtu64_mask64(firstBytes(left)), _mm512_permutex2var_epi8(high, first, low));
        if (left > 64)
            _mm512_mask_storeu_epi8(row + i + 64, _cvtu64_mask64(firstBytes(left - 64)),
                                    _mm512_permutex2var_epi8(high, second, low));
    }
    std::memset(row + n, 0, s.width - n);
}

}  // namespace pcx
#endif
