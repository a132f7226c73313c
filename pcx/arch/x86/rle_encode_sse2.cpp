// Plane encoding with SSE2 compares. A byte goes out as itself exactly when it is below 0xC0
// and differs from the byte after it, so compares of the plane with itself shifted by a byte
// find every literal span and run. The last bytes of a plane go through the plain encoder,
// which codes any suffix the same way as the whole plane would.
//
// SSE2, one 64-byte window of the plane at a time (encodePlaneSse2):
//
//   plane   j                                             j+48            j+64 j+65
//           |<------ codes starting here are walked ------>|<- read only ->|  |
//           |                                              | (run lengths) |  + the byte after,
//                                                                              for "equals next"
//   out     o: literal spans in 16-byte copies  ->  up to 15 bytes stored past the span (the
//              pack buffer's worst case, two bytes a byte, leaves room); runs as count, value
//
//   1. Two masks for the window: byte equals the next; byte starts a code (equal, or 0xC0+).
//   2. From the walk's position, the next code bit ends a literal span: copy it in 16s.
//   3. The run there is as long as the equal mask's bits (to the window's end: 16-byte compares).
//   4. Codes starting at byte 48 or later wait for the next window (j advances by the walk).
//   5. Tail: 16 bytes a step, each step reading one byte past them, so a step needs 17 bytes of
//      plane (j + 17 <= len); then the plain encoder for the rest.
#include "pcx/arch/x86/sse_helpers.h"

#ifdef QIVPCX_HAVE_X86_KERNELS
#include <array>

namespace pcx {
namespace {

using vec::copy16;
using vec::countBytes16;
using vec::load16;
using vec::mask16;

constexpr size_t kVector = vec::kBytes;

// Bytes equal to s[0] from s, at most limit (>= 1); reads stay below s + available.
QIVPCX_TARGET_SSE2 inline size_t runLength(const uint8_t* s, size_t limit, size_t available) {
    const uint8_t v = s[0];
    const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
    size_t n = 1;
    while (n < limit) {
        if (n + kVector > available) {
            while (n < limit && s[n] == v) n++;
            return n;
        }
        uint32_t differs = ~mask16(_mm_cmpeq_epi8(load16(s + n), vv)) & 0xFFFF;
        if (differs) {
            n += static_cast<size_t>(__builtin_ctz(differs));
            return n < limit ? n : limit;
        }
        n += kVector;
    }
    return limit;
}


// Bit i: s[i] starts a code other than a literal's, because it equals s[i + 1] (bit of `equal`)
// or is 0xC0 or more; for 16 bytes at s (s[16] must be readable).
struct CodeMasks {
    uint64_t equal;
    uint64_t coded;
};
QIVPCX_TARGET_SSE2 inline CodeMasks codeMasks16(const uint8_t* s) {
    const __m128i here = load16(s);
    const __m128i eq = _mm_cmpeq_epi8(here, load16(s + 1));
    return {mask16(eq), mask16(_mm_or_si128(eq, countBytes16(here)))};
}

}  // namespace

// The window drawn at the top of the file: masks of equal neighbours and of code starts, walked
// from code to code over the first 48 bytes.
QIVPCX_TARGET_SSE2 size_t encodePlaneSse2(const uint8_t* s, size_t len, uint8_t* out) {
    constexpr uint32_t kWindow = 64;
    constexpr uint32_t kWalk = 48;
    uint8_t* o = out;
    size_t j = 0;
    while (j + kWindow + 1 <= len) {
        const uint8_t* w = s + j;
        prefetchAhead(w);
        CodeMasks m0 = codeMasks16(w), m1 = codeMasks16(w + 16), m2 = codeMasks16(w + 32), m3 = codeMasks16(w + 48);
        const uint64_t equal = m0.equal | m1.equal << 16 | m2.equal << 32 | m3.equal << 48;
        const uint64_t coded = ((m0.coded | m1.coded << 16 | m2.coded << 32) & ((uint64_t{1} << kWalk) - 1)) |
                               uint64_t{1} << kWalk;
        uint32_t cur = 0;
        for (;;) {
            const uint32_t p = cur + static_cast<uint32_t>(__builtin_ctzll(coded >> cur));
            copy16(o, w + cur);
            for (uint32_t k = cur + kVector; k < p; k += kVector) copy16(o + (k - cur), w + k);
            o += p - cur;
            if (p == kWalk) {
                cur = kWalk;
                break;
            }
            // A window of equal bytes from p on leaves no zero bit to find (ctz of 0 is undefined):
            // the run then reaches past the window.
            const uint64_t unequal = ~(equal >> p);
            const uint32_t pairs = unequal == 0 ? kWindow - p : static_cast<uint32_t>(__builtin_ctzll(unequal));
            size_t n = pairs + 1;
            if (p + pairs >= kWindow) {
                size_t rest = len - j - p;
                n = runLength(w + p, rest < kLongestRunWritten ? rest : kLongestRunWritten, rest);
            }
            if (n > kLongestRunWritten) n = kLongestRunWritten;
            o[0] = static_cast<uint8_t>(kRunFlag | n);
            o[1] = w[p];
            o += 2;
            cur = p + static_cast<uint32_t>(n);
            if (cur >= kWalk) break;
        }
        j += cur;
    }
    // The plane's last bytes (all of a short plane) sixteen at a time, one code per step.
    while (j + kVector + 1 <= len) {
        CodeMasks m = codeMasks16(s + j);
        copy16(o, s + j);
        if (m.coded == 0) {
            o += kVector;
            j += kVector;
            continue;
        }
        const size_t literals = static_cast<size_t>(__builtin_ctzll(m.coded));
        o += literals;
        j += literals;
        const size_t rest = len - j;
        const size_t n = runLength(s + j, rest < kLongestRunWritten ? rest : kLongestRunWritten, rest);
        o[0] = static_cast<uint8_t>(kRunFlag | n);
        o[1] = s[j];
        o += 2;
        j += n;
    }
    return static_cast<size_t>(o - out) + encodePlane(s + j, len - j, o);
}

}  // namespace pcx
#endif
