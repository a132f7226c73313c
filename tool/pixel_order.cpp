#include "tool/pixel_order.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  include <immintrin.h>
#  define PCXTOOL_X86_SHUFFLE 1
#endif

namespace pcxtool {
namespace {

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

bool haveShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
#ifdef PCXTOOL_X86_SHUFFLE
    if (haveShuffle()) return swapRedBlueShuffled(in, out, pixels);
#endif
    swapRedBluePlain(in, out, pixels);
}

}  // namespace pcxtool
