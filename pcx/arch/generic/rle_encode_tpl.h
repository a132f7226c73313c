// The plane encoding of the 16-byte instruction sets (SSE2, NEON), written once over each set's
// primitives. The includer defines a struct of them and QIVPCX_WALK_TARGET, the target attribute
// its functions need (empty where the set is always there), then includes this file once;
// encodeWindows<Lanes> is then its encoder. Lanes holds:
//
//   copy16(out, in)
//   codeMasks64(s)         for the 64 bytes at s (s[64] readable): bit i of `equal`, s[i] equals
//                          s[i + 1]; of `coded`, s[i] starts a code other than a literal's (it
//                          equals s[i + 1], or is 0xC0 or more)
//   codedMask16(s)         the `coded` bits of the 16 bytes at s (s[16] readable)
//   differing16(s, v)      bit i: s[i] is not v, for the 16 bytes at s
//   prefetchRow(s)         a hint that the row's bytes ahead of s will be read (or nothing)
//
// A byte goes out as itself exactly when it is below 0xC0 and differs from the byte after it, so
// compares of the plane with itself shifted by a byte find every literal span and run. The last
// bytes of a plane go through the plain encoder, which codes any suffix the same way as the
// whole plane would. One 64-byte window of the plane at a time:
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
#ifndef QIVPCX_WALK_TARGET
#error "define QIVPCX_WALK_TARGET (the instruction set's target attribute, or nothing) first"
#endif

#include <cstddef>
#include <cstdint>

#include "pcx/rle.h"

namespace pcx::generic {
namespace {

namespace encode_walk {
constexpr uint32_t kVector = 16;
constexpr uint32_t kWindow = 64;
constexpr uint32_t kWalk = 48;
}  // namespace encode_walk

// Bytes equal to s[0] from s, at most limit (>= 1); reads stay below s + available.
template <class Lanes>
QIVPCX_WALK_TARGET inline size_t runLength(const uint8_t* s, size_t limit, size_t available) {
    using encode_walk::kVector;
    const uint8_t v = s[0];
    size_t n = 1;
    while (n < limit) {
        if (n + kVector > available) {
            while (n < limit && s[n] == v) n++;
            return n;
        }
        const uint32_t differs = Lanes::differing16(s + n, v);
        if (differs) {
            n += static_cast<size_t>(__builtin_ctz(differs));
            return n < limit ? n : limit;
        }
        n += kVector;
    }
    return limit;
}

// The window drawn at the top of the file: masks of equal neighbours and of code starts, walked
// from code to code over the first 48 bytes.
template <class Lanes>
QIVPCX_WALK_TARGET size_t encodeWindows(const uint8_t* s, size_t len, uint8_t* out) {
    using namespace encode_walk;
    uint8_t* o = out;
    size_t j = 0;
    while (j + kWindow + 1 <= len) {
        const uint8_t* w = s + j;
        Lanes::prefetchRow(w);
        const auto masks = Lanes::codeMasks64(w);
        const uint64_t equal = masks.equal;
        const uint64_t coded = (masks.coded & ((uint64_t{1} << kWalk) - 1)) | uint64_t{1} << kWalk;
        uint32_t cur = 0;
        for (;;) {
            const uint32_t p = cur + static_cast<uint32_t>(__builtin_ctzll(coded >> cur));
            Lanes::copy16(o, w + cur);
            for (uint32_t k = cur + kVector; k < p; k += kVector) Lanes::copy16(o + (k - cur), w + k);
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
                const size_t rest = len - j - p;
                n = runLength<Lanes>(w + p, rest < kLongestRunWritten ? rest : kLongestRunWritten, rest);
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
        const uint32_t coded = Lanes::codedMask16(s + j);
        Lanes::copy16(o, s + j);
        if (coded == 0) {
            o += kVector;
            j += kVector;
            continue;
        }
        const size_t literals = static_cast<size_t>(__builtin_ctz(coded));
        o += literals;
        j += literals;
        const size_t rest = len - j;
        const size_t n = runLength<Lanes>(s + j, rest < kLongestRunWritten ? rest : kLongestRunWritten, rest);
        o[0] = static_cast<uint8_t>(kRunFlag | n);
        o[1] = s[j];
        o += 2;
        j += n;
    }
    return static_cast<size_t>(o - out) + encodePlane(s + j, len - j, o);
}

}  // namespace
}  // namespace pcx::generic
