// Fuzz target: the run-length pair against the plainest reading of the code.
//  - Expansion: a sequence of scanlines of an input-chosen length expanded from code bytes cut
//    into input-chosen blocks (as the 8192-byte input block cuts them) must give the same bytes
//    and take the same code bytes as a byte-by-byte reference over the whole sequence, a scanline
//    at a time and into rows laid end to end.
//  - Encoding: a plane must code to exactly the bytes the reference encoder gives, within
//    encodedPlaneBound, and expand back to itself.
// Each input runs through one of the tables of hot loops the processor has (portable or vector).
//
// Input: mode byte (bit 0: encode; the rest: which table), two bytes of line length (for
// encoding, bit 0 of the first: the plane is followed by a byte equal to its last), four block
// lengths, then the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcx/cpu_features.h"
#include "pcx/kernels.h"
#include "pcx/rle.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// One scanline from codes[pos...], byte by byte; advances pos past the codes it took.
Bytes referenceExpandLine(const uint8_t* codes, size_t size, size_t& pos, size_t lineLen) {
    Bytes out;
    while (out.size() < lineLen && pos < size) {
        uint8_t q = codes[pos++];
        if (q >= 0xC0) {
            if (pos >= size) break;
            uint8_t v = codes[pos++];
            for (int n = 0; n < (q & 0x3F) && out.size() < lineLen; n++) out.push_back(v);
        } else {
            out.push_back(q);
        }
    }
    return out;
}

// Runs of up to 63 equal bytes; a count byte for a run of two or more and for a lone byte of
// 0xC0 or more, the byte alone otherwise.
Bytes referenceEncode(const uint8_t* s, size_t len) {
    Bytes out;
    size_t j = 0;
    while (j < len) {
        uint8_t v = s[j];
        size_t n = 1;
        while (n < 64 && j + n < len && s[j + n] == v) n++;
        if (n == 64) n = 63;
        if (n >= 2 || v >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 + n));
        out.push_back(v);
        j += n;
    }
    return out;
}

// The same sequence into rows laid end to end, through the table's expandLines, in one allocation
// of exactly the rows' bytes, so a store past the last row is seen.
void checkExpandEndToEnd(const pcx::Kernels& k, const uint8_t* codes, size_t size, uint32_t lineLen,
                         const uint8_t (&cuts)[4]) {
    constexpr uint32_t kLines = 64;
    Bytes expected;
    size_t refPos = 0;
    for (uint32_t line = 0; line < kLines && refPos < size; line++) {
        Bytes one = referenceExpandLine(codes, size, refPos, lineLen);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    const size_t allBytes = size_t{kLines} * lineLen;
    auto* rows = static_cast<uint8_t*>(std::malloc(allBytes == 0 ? 1 : allBytes));
    pcx::LinesState state;
    size_t pos = 0;
    unsigned cutIndex = 0;
    while (state.line < kLines && pos < size) {
        size_t block = std::min<size_t>(1 + cuts[cutIndex++ % 4], size - pos);
        auto* in = static_cast<uint8_t*>(std::malloc(block));
        std::memcpy(in, codes + pos, block);
        size_t taken = k.expandLines(rows, lineLen, kLines, state, in, block);
        std::free(in);
        if (taken > block) fail("expandLines took more than it was given");
        if (taken == 0 && state.line < kLines && !state.within.countPending) fail("expandLines made no progress");
        pos += taken;
    }
    const size_t produced = std::min(allBytes, size_t{state.line} * lineLen + state.within.produced);
    if (produced != expected.size()) fail("rows end to end: expanded length differs from the reference");
    if (produced != 0 && std::memcmp(rows, expected.data(), produced) != 0)
        fail("rows end to end: expanded bytes differ from the reference");
    if (pos != refPos) fail("rows end to end: code bytes taken differ from the reference");
    std::free(rows);
}

void checkExpand(const pcx::Kernels& k, const uint8_t* codes, size_t size, uint32_t lineLen, const uint8_t (&cuts)[4]) {
    size_t refPos = 0, pos = 0;
    unsigned cutIndex = 0;
    // A scanline at a time, as the reader does, until the codes are used up.
    for (int line = 0; line < 64 && pos < size; line++) {
        Bytes expected = referenceExpandLine(codes, size, refPos, lineLen);
        auto* dst = static_cast<uint8_t*>(std::malloc(lineLen == 0 ? 1 : lineLen));
        pcx::ExpandState state;
        while (state.produced < lineLen && pos < size) {
            size_t block = 1 + cuts[cutIndex++ % 4];
            block = std::min(block, size - pos);
            // The block in its own allocation, so a read past its end is seen.
            auto* in = static_cast<uint8_t*>(std::malloc(block));
            std::memcpy(in, codes + pos, block);
            size_t taken = k.expandCodes(dst, lineLen, state, in, block);
            std::free(in);
            if (taken > block) fail("expandCodes took more than it was given");
            if (taken == 0 && state.produced < lineLen) fail("expandCodes made no progress");
            pos += taken;
        }
        if (state.produced != expected.size()) fail("expanded length differs from the reference");
        if (!expected.empty() && std::memcmp(dst, expected.data(), expected.size()) != 0)
            fail("expanded bytes differ from the reference");
        std::free(dst);
        if (pos != refPos) fail("code bytes taken differ from the reference");
        if (lineLen == 0) break;
    }
    checkExpandEndToEnd(k, codes, size, lineLen, cuts);
}

// The plane in its own allocation, so a read past its end is seen; or, with `followed`, one byte
// longer, that byte equal to the plane's last, so a run carried past the end is seen.
void checkEncode(const pcx::Kernels& k, const uint8_t* plane, size_t len, bool followed) {
    auto* own = static_cast<uint8_t*>(std::malloc(followed ? len + 1 : std::max<size_t>(len, 1)));
    if (len != 0) std::memcpy(own, plane, len);
    if (followed && len != 0) own[len] = own[len - 1];
    size_t bound = pcx::encodedPlaneBound(len);
    auto* out = static_cast<uint8_t*>(std::malloc(bound == 0 ? 1 : bound));
    size_t coded = k.encodePlane(own, len, out);
    if (coded > bound) fail("encodePlane wrote past its bound");
    Bytes expected = referenceEncode(own, len);
    if (coded != expected.size() || (coded != 0 && std::memcmp(out, expected.data(), coded) != 0))
        fail("encodePlane differs from the reference encoder");
    Bytes back(len + 1, 0xEE);
    pcx::ExpandState state;
    size_t taken = k.expandCodes(back.data(), static_cast<uint32_t>(len), state, out, coded);
    if (taken != coded || state.produced != len || (len != 0 && std::memcmp(back.data(), own, len) != 0))
        fail("encoded plane does not expand back to itself");
    std::free(out);
    std::free(own);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kPrefix = 7;
    if (size < kPrefix) return 0;
    const uint8_t mode = data[0];
    const uint32_t lineLen = static_cast<uint32_t>(data[1] | (data[2] & 0x0F) << 8);  // 0 .. 4095
    const uint8_t cuts[4] = {data[3], data[4], data[5], data[6]};
    const uint8_t* body = data + kPrefix;
    const size_t bodySize = size - kPrefix;
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    const pcx::Kernels& k = *tables[(mode >> 1) % n];
    if (mode & 1)
        checkEncode(k, body, bodySize, data[1] & 1);
    else
        checkExpand(k, body, bodySize, lineLen, cuts);
    return 0;
}
