// Vector packers. True colour is split into planes sixteen pixels at a time with byte shuffles.
// Monochrome takes sixteen pixels a step when all of them are 0 or 1 (their bits are then the
// compare mask, reversed per byte); other values spill into their neighbours' bits, which the
// plain packer does. 16 colours pack thirty-two pixels a step in 16-bit lanes. What is left
// after the whole vectors goes through the plain packers on the rest of the row.
#include "pcx/simd.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>
#include <cstring>

#include "writer/pack.h"

namespace {

constexpr uint32_t kPixels = 16;
constexpr char kNone = static_cast<char>(0x80);

// For input vector `part` (bytes 16 part ... of 48 blue, green, red bytes), the shuffle that
// moves channel c's bytes of that part to their pixel positions.
constexpr std::array<char, 16> splitMask(unsigned part, unsigned channel) {
    std::array<char, 16> m{};
    for (unsigned pixel = 0; pixel < 16; pixel++) {
        unsigned byte = 3 * pixel + channel;
        m[pixel] = byte / 16 == part ? static_cast<char>(byte % 16) : kNone;
    }
    return m;
}

template <unsigned Part, unsigned Channel>
constexpr std::array<char, 16> kSplit = splitMask(Part, Channel);

QIVPCX_TARGET_SSSE3 inline __m128i shuffleWith(__m128i v, const std::array<char, 16>& m) {
    return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

template <unsigned Channel>
QIVPCX_TARGET_SSSE3 inline __m128i gatherChannel(__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(shuffleWith(a, kSplit<0, Channel>), shuffleWith(b, kSplit<1, Channel>)),
                        shuffleWith(c, kSplit<2, Channel>));
}

constexpr std::array<uint8_t, 256> makeReversed() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; v++) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; k++) r |= ((v >> k) & 1) << (7 - k);
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr auto kReversed = makeReversed();

}  // namespace

QIVPCX_TARGET_SSSE3 void packTrueColourSsse3(const uint8_t* row, uint32_t width, uint32_t planeBytes,
                                             uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + planeBytes;
    uint8_t* blue = planes + 2 * size_t{planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= width; i += kPixels) {
        const uint8_t* p = row + 3 * size_t{i};
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + i), gatherChannel<0>(a, b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + i), gatherChannel<1>(a, b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + i), gatherChannel<2>(a, b, c));
    }
    for (; i < width; i++) {
        blue[i] = row[3 * size_t{i}];
        green[i] = row[3 * size_t{i} + 1];
        red[i] = row[3 * size_t{i} + 2];
    }
    for (; i < planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

QIVPCX_TARGET_SSE2 void packMonochromeSse2(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert,
                                           uint8_t* plane) {
    const uint8_t flip = invert ? 0xFF : 0x00;
    const __m128i aboveOne = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero = _mm_setzero_si128();
    uint32_t j = 0;
    for (; 8 * (j + 2) <= width; j += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * size_t{j}));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, aboveOne), zero)) != 0xFFFF) {
            packMonochrome(row + 8 * size_t{j}, 16, 2, invert, plane + j);
            continue;
        }
        uint32_t ones = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        plane[j] = kReversed[ones & 0xFF] ^ flip;
        plane[j + 1] = kReversed[(ones >> 8) & 0xFF] ^ flip;
    }
    packMonochrome(row + 8 * size_t{j}, width - 8 * j, planeBytes - j, invert, plane + j);
}

// With SSSE3 the bits come out in order: each group of eight pixels is reversed by a shuffle
// and shifted into the top bit of its byte, so the byte mask is the plane bytes themselves.
QIVPCX_TARGET_SSSE3 void packMonochromeSsse3(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert,
                                             uint8_t* plane) {
    const uint16_t flip = invert ? 0xFFFF : 0x0000;
    const __m128i aboveOne = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero = _mm_setzero_si128();
    const __m128i reverse8 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint32_t j = 0;
    for (; 8 * (j + 2) <= width; j += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * size_t{j}));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, aboveOne), zero)) != 0xFFFF) {
            packMonochrome(row + 8 * size_t{j}, 16, 2, invert, plane + j);
            continue;
        }
        // Values are 0 or 1 here, so a 16-bit shift moves no bit into the neighbouring byte.
        __m128i top = _mm_slli_epi16(_mm_shuffle_epi8(v, reverse8), 7);
        uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(top) ^ flip);
        std::memcpy(plane + j, &bits, 2);
    }
    packMonochrome(row + 8 * size_t{j}, width - 8 * j, planeBytes - j, invert, plane + j);
}

QIVPCX_TARGET_SSE2 void packColours16Sse2(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* plane) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    uint32_t j = 0;
    for (; 2 * (j + kPixels) <= width; j += kPixels) {
        const uint8_t* p = row + 2 * size_t{j};
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        // Lane w = left | right << 8: the byte is (left << 4 | right) kept to 8 bits.
        __m128i pa = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), lowByte);
        __m128i pb = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), lowByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + j), _mm_packus_epi16(pa, pb));
    }
    packColours16(row + 2 * size_t{j}, width - 2 * j, planeBytes - j, plane + j);
}
#endif
