// Plane encoding with NEON compares: a byte goes out as itself exactly when it is below 0xC0 and
// differs from the byte after it, so compares of the plane with itself shifted by a byte find
// every literal span and run:
//
//   plane:  [ 0 ................... 48 ........ 64 | 64 ]   bytes compared with their right
//            codes starting here are walked          one    neighbour, 65 read
//   out:    literal span: 16-byte copies that may reach past it (the pack buffer's worst case
//           leaves room); run: count byte and value.
//
// The last bytes of a plane go through the plain encoder, which codes any suffix starting at a
// code the same way as the whole plane would.
#include "pcx/arch/arm/neon_helpers.h"

#ifdef QIVPCX_HAVE_NEON_KERNELS

namespace pcx {
namespace {

using neon::copy16;

constexpr size_t kVector = 16;

// Bytes equal to s[0] from s, at most limit (>= 1); reads stay below s + available.
inline size_t runLength(const uint8_t* s, size_t limit, size_t available) {
    const uint8_t v = s[0];
    const uint8x16_t vv = vdupq_n_u8(v);
    size_t n = 1;
    while (n < limit) {
        if (n + kVector > available) {
            while (n < limit && s[n] == v) n++;
            return n;
        }
        const uint32_t differs = ~neon::mask16(vceqq_u8(vld1q_u8(s + n), vv)) & 0xFFFF;
        if (differs) {
            n += static_cast<size_t>(__builtin_ctz(differs));
            return n < limit ? n : limit;
        }
        n += kVector;
    }
    return limit;
}

// For 16 bytes at s (s[16] must be readable): lanes equal to their right neighbour, and lanes
// that start a code other than a literal's (equal to the next, or 0xC0 or more).
struct CodeLanes {
    uint8x16_t equal;
    uint8x16_t coded;
};
inline CodeLanes codeLanes16(const uint8_t* s) {
    const uint8x16_t here = vld1q_u8(s);
    const uint8x16_t eq = vceqq_u8(here, vld1q_u8(s + 1));
    return {eq, vorrq_u8(eq, neon::countLanes(here))};
}

}  // namespace

// A 64-byte window (and the byte after it) gives, for each position, whether the byte equals
// the next and whether it needs a count; the codes starting in its first 48 bytes are walked by
// those masks. A literal span goes out in 16-byte copies, a run's length comes from the equal
// mask (or, for a run reaching past the window, from 16-byte compares).
size_t encodePlaneNeon(const uint8_t* s, size_t len, uint8_t* out) {
    constexpr uint32_t kWindow = 64;
    constexpr uint32_t kWalk = 48;
    uint8_t* o = out;
    size_t j = 0;
    while (j + kWindow + 1 <= len) {
        const uint8_t* w = s + j;
        const CodeLanes m0 = codeLanes16(w), m1 = codeLanes16(w + 16), m2 = codeLanes16(w + 32),
                        m3 = codeLanes16(w + 48);
        const uint64_t equal = neon::mask64(m0.equal, m1.equal, m2.equal, m3.equal);
        const uint64_t coded = (neon::mask64(m0.coded, m1.coded, m2.coded, m3.coded) & ((uint64_t{1} << kWalk) - 1)) |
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
                const size_t rest = len - j - p;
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
        const uint32_t coded = neon::mask16(codeLanes16(s + j).coded);
        copy16(o, s + j);
        if (coded == 0) {
            o += kVector;
            j += kVector;
            continue;
        }
        const size_t literals = static_cast<size_t>(__builtin_ctz(coded));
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
