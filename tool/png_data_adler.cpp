#include "tool/png_data_adler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tool/processor_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXTOOL_HAVE_AVX2_ADLER 1
#endif

namespace pcxtool {
namespace {

constexpr uint32_t kAdlerBase = 65521;
// The most bytes after which the second sum, from sums below the base, still fits in 32 bits
// (255 n (n + 1) / 2 + (n + 1) (base - 1) < 2^32): each run of that many is reduced once.
constexpr size_t kAdlerRun = 5552;

uint32_t adlerBySums(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n > 0) {
        const size_t run = std::min(n, kAdlerRun);
        for (size_t i = 0; i < run; i++) {
            a += p[i];
            b += a;
        }
        p += run, n -= run;
        a %= kAdlerBase, b %= kAdlerBase;
    }
    return b << 16 | a;
}

#ifdef PCXTOOL_HAVE_AVX2_ADLER
__attribute__((target("avx2"))) inline uint32_t sumLanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// 32 bytes a step: the first sum gains their sum, the second 32 times the first sum before
// them plus their sum weighted 32 down to 1. The lanes keep each run's sums modulo 2^32, which
// is exact, as the run's length keeps the true second sum below it.
__attribute__((target("avx2"))) uint32_t adlerByVectors(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
    while (n >= 32) {
        const size_t blocks = std::min(n, kAdlerRun) / 32;
        __m256i sums = zero, sumsBefore = zero, weighted = zero;
        for (size_t k = 0; k < blocks; k++, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            sumsBefore = _mm256_add_epi32(sumsBefore, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        n -= blocks * 32;
        b += a * static_cast<uint32_t>(blocks * 32) + 32 * sumLanes(sumsBefore) + sumLanes(weighted);
        a += sumLanes(sums);
        a %= kAdlerBase, b %= kAdlerBase;
    }
    return adlerBySums(b << 16 | a, p, n);
}
#endif

// The filters of PNG rows, applied as an encoder applies them: a is the byte a pixel before
// (0 before the row), b the one above, c the one above a.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(int{b} - c), pb = std::abs(int{a} - c), pc = std::abs(int{a} + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void filterRow(uint8_t filter, const uint8_t* row, const uint8_t* up, size_t n, size_t step, uint8_t* out) {
    const size_t lead = std::min(step, n);
    switch (filter) {
        case 1:
            std::memcpy(out, row, lead);
            for (size_t i = lead; i < n; i++) out[i] = static_cast<uint8_t>(row[i] - row[i - step]);
            break;
        case 2:
            for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(row[i] - up[i]);
            break;
        case 3:
            for (size_t i = 0; i < lead; i++) out[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
            for (size_t i = lead; i < n; i++) out[i] = static_cast<uint8_t>(row[i] - ((row[i - step] + up[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < lead; i++) out[i] = static_cast<uint8_t>(row[i] - up[i]);
            for (size_t i = lead; i < n; i++)
                out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - step], up[i], up[i - step]));
            break;
    }
}

}  // namespace

uint32_t zlibAdler32(uint32_t adler, const uint8_t* bytes, size_t n) {
#ifdef PCXTOOL_HAVE_AVX2_ADLER
    if (n >= 64 && processorFeatures().avx2) return adlerByVectors(adler, bytes, n);
#endif
    return adlerBySums(adler, bytes, n);
}

PngDataAdler::PngDataAdler(size_t rowBytes, size_t pixelBytes)
    : rowBytes_(rowBytes),
      pixelBytes_(pixelBytes),
      previous_(new uint8_t[rowBytes]()),
      filtered_(new uint8_t[rowBytes]) {}

void PngDataAdler::addRow(uint8_t filter, const uint8_t* row, bool nextIsFiltered) {
    adler_ = zlibAdler32(adler_, &filter, 1);
    if (filter == 0) {
        adler_ = zlibAdler32(adler_, row, rowBytes_);
    } else {
        filterRow(filter, row, previous_.get(), rowBytes_, pixelBytes_, filtered_.get());
        adler_ = zlibAdler32(adler_, filtered_.get(), rowBytes_);
    }
    if (nextIsFiltered) std::memcpy(previous_.get(), row, rowBytes_);
}

}  // namespace pcxtool
