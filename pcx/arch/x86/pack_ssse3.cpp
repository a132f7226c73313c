// Packing with SSSE3. True colour is split into planes sixteen pixels at a time with byte
// shuffles. Monochrome takes sixteen pixels a step when all of them are 0 or 1: each group of
// eight reversed by a shuffle, so the compare mask is the plane bytes in order; other values
// spill into their neighbours' bits, which the plain packer does. What is left after the whole
// vectors goes through the plain packers on the rest of the row.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <cstring>

namespace pcx {
namespace {

using vec::kShuffleZero;
using vec::load16;
using vec::shuffleWith;
using vec::store16;

constexpr uint32_t kPixels = 16;

// For input vector `part` (bytes 16 part ... of 48 blue, green, red bytes), the shuffle that
// moves channel c's bytes of that part to their pixel positions.
constexpr std::array<char, 16> splitMask(unsigned part, unsigned channel) {
    std::array<char, 16> m{};
    for (unsigned pixel = 0; pixel < 16; pixel++) {
        unsigned byte = 3 * pixel + channel;
        m[pixel] = byte / 16 == part ? static_cast<char>(byte % 16) : kShuffleZero;
    }
    return m;
}

template <unsigned Part, unsigned Channel>
constexpr std::array<char, 16> kSplit = splitMask(Part, Channel);

template <unsigned Channel>
QIVPCX_TARGET_SSSE3 inline __m128i gatherChannel(__m128i a, __m128i b, __m128i c) {
    return _mm_or_si128(_mm_or_si128(shuffleWith(a, kSplit<0, Channel>), shuffleWith(b, kSplit<1, Channel>)),
                        shuffleWith(c, kSplit<2, Channel>));
}

}  // namespace

QIVPCX_TARGET_SSSE3 void packTrueColourSsse3(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + s.planeBytes;
    uint8_t* blue = planes + 2 * size_t{s.planeBytes};
    uint32_t i = 0;
    for (; i + kPixels <= s.width; i += kPixels) {
        const uint8_t* p = row + 3 * size_t{i};
        prefetchAhead(p);
        const __m128i a = load16(p), b = load16(p + 16), c = load16(p + 32);
        store16(blue + i, gatherChannel<0>(a, b, c));
        store16(green + i, gatherChannel<1>(a, b, c));
        store16(red + i, gatherChannel<2>(a, b, c));
    }
    splitBgrPixels(row + 3 * size_t{i}, s.width - i, red + i, green + i, blue + i);
    for (i = s.width; i < s.planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

// With SSSE3 the bits come out in order: each group of eight pixels is reversed by a shuffle
// and shifted into the top bit of its byte, so the byte mask is the plane bytes themselves.
QIVPCX_TARGET_SSSE3 void packMonochromeSsse3(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    const uint32_t flip = s.invert ? 0xFFFF : 0x0000;
    const __m128i aboveOne = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero = _mm_setzero_si128();
    const __m128i reverse8 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint32_t j = 0;
    for (; 8 * (j + 2) <= s.width; j += 2) {
        const __m128i v = load16(row + 8 * size_t{j});
        if (vec::mask16(_mm_cmpeq_epi8(_mm_and_si128(v, aboveOne), zero)) != 0xFFFF) {
            packMonochrome({16, 2, s.invert}, row + 8 * size_t{j}, plane + j);
            continue;
        }
        // Values are 0 or 1 here, so a 16-bit shift moves no bit into the neighbouring byte.
        const __m128i top = _mm_slli_epi16(_mm_shuffle_epi8(v, reverse8), 7);
        const uint16_t bits = static_cast<uint16_t>(vec::mask16(top) ^ flip);
        std::memcpy(plane + j, &bits, 2);
    }
    packMonochrome({s.width - 8 * j, s.planeBytes - j, s.invert}, row + 8 * size_t{j}, plane + j);
}

}  // namespace pcx
#endif
