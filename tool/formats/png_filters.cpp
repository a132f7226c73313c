/*
 * Turns one unfiltered image row into a filter-type byte followed by the row's bytes, either
 * copied or coded as differences from neighbouring pixels. When filtering adaptively, filter()
 * builds four differenced forms in a buffer the object keeps, scores them and the plain row with
 * signedSum, and copies out the lowest. Each such call overwrites that buffer, so threads must not
 * share an object. No result depends on earlier calls, so a row can be filtered again with
 * identical bytes.
 */
#include "tool/formats/png_filters.h"

#include <cstdlib>
#include <cstring>

namespace pcxtool {
namespace {

// Each loop reads the unfiltered rows only, so the compiler turns it into vector code.
void subRow(const uint8_t* x, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; i++) out[i] = x[i];
    // Differences wrap modulo 256, so none is lost: 3 after 250 gives 9, and 250 + 9 wraps back to
    // 3.
    for (size_t i = bpp; i < n; i++) out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
}

void upRow(const uint8_t* x, const uint8_t* b, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(x[i] - b[i]);
}

void averageRow(const uint8_t* x, const uint8_t* b, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; i++) out[i] = static_cast<uint8_t>(x[i] - (b[i] >> 1));
    // The sum is taken as int, so 255 + 255 does not wrap before it is halved.
    for (size_t i = bpp; i < n; i++) out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + b[i]) >> 1));
}

// With a=10, b=20, c=12 the distances are 8, 2 and 6, so b is chosen. Ties must go to a, then b,
// as PNG decoders resolve them.
uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void paethRow(const uint8_t* x, const uint8_t* b, size_t n, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; i++) out[i] = static_cast<uint8_t>(x[i] - b[i]);  // a = c = 0: b wins
    for (size_t i = bpp; i < n; i++) out[i] = static_cast<uint8_t>(x[i] - paethPredictor(x[i - bpp], b[i], b[i - bpp]));
}

// The sum of the bytes read as signed numbers, each as its distance from 0.
uint64_t signedSum(const uint8_t* p, size_t n) {
    uint64_t sum = 0;
    // 255 counts as 1 and 128 as 128, so small steps down score as low as small steps up.
    for (size_t i = 0; i < n; i++) sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(p[i]))));
    return sum;
}

}  // namespace

PngRowFilter::PngRowFilter(PngFilterChoice choice, size_t rowBytes, size_t pixelBytes)
    : choice_(choice), rowBytes_(rowBytes), pixelBytes_(pixelBytes), zeros_(new uint8_t[rowBytes]()) {
    if (choice_ == PngFilterChoice::Adaptive) candidates_.reset(new uint8_t[4 * rowBytes]);
}

void PngRowFilter::filter(const uint8_t* row, const uint8_t* previous, uint8_t* out) {
    const size_t n = rowBytes_;
    if (choice_ == PngFilterChoice::None) {
        out[0] = static_cast<uint8_t>(PngFilter::None);
        std::memcpy(out + 1, row, n);
        return;
    }
    const uint8_t* above = previous ? previous : zeros_.get();
    struct Candidate {
        PngFilter filter;
        const uint8_t* bytes;
    };
    uint8_t* sub = candidates_.get();
    uint8_t* up = sub + n;
    uint8_t* average = up + n;
    uint8_t* paeth = average + n;
    subRow(row, n, pixelBytes_, sub);
    upRow(row, above, n, up);
    averageRow(row, above, n, pixelBytes_, average);
    paethRow(row, above, n, pixelBytes_, paeth);
    const Candidate candidates[] = {{PngFilter::None, row}, {PngFilter::Sub, sub}, {PngFilter::Up, up},
                                    {PngFilter::Average, average}, {PngFilter::Paeth, paeth}};
    Candidate best = candidates[0];
    uint64_t bestSum = UINT64_MAX;
    for (const Candidate& c : candidates) {
        const uint64_t sum = signedSum(c.bytes, n);
        // Strictly less keeps the earlier candidate on a tie: an all-zero row under another stays
        // None.
        if (sum < bestSum) bestSum = sum, best = c;
    }
    out[0] = static_cast<uint8_t>(best.filter);
    std::memcpy(out + 1, best.bytes, n);
}

}  // namespace pcxtool
