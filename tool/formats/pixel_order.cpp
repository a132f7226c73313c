#include "tool/formats/pixel_order.h"

#include <cstring>

#include "pcx/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  include <immintrin.h>
#  define PCXTOOL_X86_SHUFFLE 1
#endif

namespace pcxtool {
namespace {

// Each packed byte to its eight indices, leftmost pixel in the high bit.
struct SpreadTable {
    uint8_t bytes[256][8];
};
constexpr SpreadTable kSpread = [] {
    SpreadTable t{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned k = 0; k < 8; k++) t.bytes[b][k] = static_cast<uint8_t>((b >> (7 - k)) & 1);
    return t;
}();

void spreadBitmapPlain(const uint8_t* packed, uint32_t whole, uint8_t* out) {
    for (uint32_t i = 0; i < whole; i++) std::memcpy(out + 8 * size_t{i}, kSpread.bytes[packed[i]], 8);
}

void swapRedBluePlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) {
        out[3 * i] = in[3 * i + 2];
        out[3 * i + 1] = in[3 * i + 1];
        out[3 * i + 2] = in[3 * i];
    }
}

#ifdef PCXTOOL_X86_SHUFFLE
// Five pixels a step: sixteen bytes in and out, of which the first fifteen are five whole pixels;
// the sixteenth written is rewritten by the next step, so steps stop while six pixels remain.
__attribute__((target("ssse3"))) void swapRedBlueShuffled(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 6 <= pixels; i += 5) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, order));
    }
    swapRedBluePlain(in + 3 * i, out + 3 * i, pixels - i);
}

// The permute of swapRedBluePermuted: byte k of a step takes byte kRedBlueOrder[k]; the 64th
// stays where it is.
struct ByteOrder {
    alignas(64) uint8_t bytes[64];
};
constexpr ByteOrder kRedBlueOrder = [] {
    ByteOrder o{};
    for (unsigned k = 0; k < 63; k++) o.bytes[k] = static_cast<uint8_t>(k - k % 3 + (2 - k % 3));
    o.bytes[63] = 63;
    return o;
}();

// Twenty-one pixels a step with one 64-byte permute (AVX-512 VBMI), in the same way: the 64th
// byte written is rewritten by the next step, so steps stop while 22 pixels remain.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void swapRedBluePermuted(const uint8_t* in, uint8_t* out,
                                                                                  size_t pixels) {
    const __m512i order = _mm512_load_si512(kRedBlueOrder.bytes);
    size_t i = 0;
    // The masked permute, as GCC 12's plain one reads an undefined vector (a false warning).
    for (; i + 22 <= pixels; i += 21)
        _mm512_storeu_si512(out + 3 * i,
                            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, _mm512_loadu_si512(in + 3 * i)));
    swapRedBlueShuffled(in + 3 * i, out + 3 * i, pixels - i);
}

// Two packed bytes a step: each repeated eight times, its bits picked out by a mask from the
// high bit down, and each picked bit made 1; sixteen indices stored.
__attribute__((target("ssse3"))) void spreadBitmapShuffled(const uint8_t* packed, uint32_t whole, uint8_t* out) {
    const __m128i repeat = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bits = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i one = _mm_set1_epi8(1);
    uint32_t i = 0;
    for (; i + 2 <= whole; i += 2) {
        uint16_t pair;
        std::memcpy(&pair, packed + i, 2);
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(pair), repeat);
        const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * size_t{i}), _mm_and_si128(set, one));
    }
    spreadBitmapPlain(packed + i, whole - i, out + 8 * size_t{i});
}

// The processor's features, asked once per process by the format library.
bool haveShuffle() { return pcx::processorFeatures().ssse3; }
bool havePermute() { return pcx::processorFeatures().avx512; }
#endif

}  // namespace

void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
#ifdef PCXTOOL_X86_SHUFFLE
    if (havePermute()) return swapRedBluePermuted(in, out, pixels);
    if (haveShuffle()) return swapRedBlueShuffled(in, out, pixels);
#endif
    swapRedBluePlain(in, out, pixels);
}

void spreadBitmapRow(const uint8_t* packed, uint32_t width, uint8_t* out) {
    const uint32_t whole = width / 8, rest = width % 8;
#ifdef PCXTOOL_X86_SHUFFLE
    if (haveShuffle())
        spreadBitmapShuffled(packed, whole, out);
    else
#endif
        spreadBitmapPlain(packed, whole, out);
    if (rest) std::memcpy(out + 8 * size_t{whole}, kSpread.bytes[packed[whole]], rest);
}

}  // namespace pcxtool
