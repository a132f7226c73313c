#include "tool/png_checksum.h"

#include "tool/processor_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXTOOL_HAVE_CLMUL_CRC 1
#endif

namespace pcxtool {
namespace {

constexpr uint32_t kReflectedPoly = 0xEDB88320;  // 0x04C11DB7 with its bits reversed

constexpr std::array<std::array<uint32_t, 256>, 8> makeSliceTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t c = b;
        for (int k = 0; k < 8; k++) c = c & 1 ? c >> 1 ^ kReflectedPoly : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; b++)
        for (size_t s = 1; s < 8; s++) t[s][b] = t[s - 1][b] >> 8 ^ t[0][t[s - 1][b] & 0xFF];
    return t;
}
constexpr auto kSlices = makeSliceTables();

// The CRC register carried over n bytes, without the inversions: 8 bytes a step by slicing.
uint32_t crcBySlices(uint32_t c, const uint8_t* p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= c;
        c = kSlices[7][lo & 0xFF] ^ kSlices[6][lo >> 8 & 0xFF] ^ kSlices[5][lo >> 16 & 0xFF] ^ kSlices[4][lo >> 24] ^
            kSlices[3][hi & 0xFF] ^ kSlices[2][hi >> 8 & 0xFF] ^ kSlices[1][hi >> 16 & 0xFF] ^ kSlices[0][hi >> 24];
    }
    for (; n > 0; p++, n--) c = kSlices[0][(c ^ *p) & 0xFF] ^ c >> 8;
    return c;
}

#ifdef PCXTOOL_HAVE_CLMUL_CRC
// Folding: a 16-byte block of the message, loaded as it lies, holds in bit k the coefficient of
// x^(127-k) (the first byte's low bit is the highest power). The block A = H x^64 + L moved d
// bits on is H (x^(64+d) mod P) + L (x^d mod P), two carry-less multiplies of 64 bits by 32; as
// such a product comes out one power low, each constant is x^(n-1) mod P, its term x^e in bit
// 63-e of a 64-bit lane. The folded block is congruent to the message it stands for, so the
// slicing code finishes over its 16 bytes and whatever bytes follow.
constexpr uint64_t foldConstant(uint32_t power) {
    uint64_t r = 1;  // x^0, in the plain order (bit e is x^e)
    for (uint32_t i = 0; i < power - 1; i++) {
        r <<= 1;
        if (r >> 32 & 1) r ^= 0x104C11DB7;
    }
    uint64_t lane = 0;
    for (uint32_t e = 0; e < 32; e++)
        if (r >> e & 1) lane |= uint64_t{1} << (63 - e);
    return lane;
}

// Low lane for H (x^(64+d)), high lane for L (x^d).
struct FoldBy {
    uint64_t high, low;
};
constexpr FoldBy foldBy(uint32_t bits) { return {foldConstant(64 + bits), foldConstant(bits)}; }
constexpr FoldBy kFold2048 = foldBy(2048), kFold512 = foldBy(512), kFold128 = foldBy(128);

__attribute__((target("sse2,pclmul"))) inline __m128i fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

__attribute__((target("sse2,pclmul"))) inline __m128i constants(FoldBy f) {
    return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

// Four blocks of 16 bytes folded on by 64 bytes a step; then one, by 16.
__attribute__((target("sse2,pclmul"))) uint32_t crcByFolding(__m128i x0, const uint8_t* p, size_t n) {
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32);
    p += 48;
    n -= 48;
    const __m128i k512 = constants(kFold512);
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold(x0, k512, load(p));
        x1 = fold(x1, k512, load(p + 16));
        x2 = fold(x2, k512, load(p + 32));
        x3 = fold(x3, k512, load(p + 48));
    }
    const __m128i k128 = constants(kFold128);
    __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
    for (; n >= 16; p += 16, n -= 16) x = fold(x, k128, load(p));
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
    return crcBySlices(crcBySlices(0, block, sizeof block), p, n);
}

// The register so far goes into the first four bytes, as the slicing code would XOR it in.
__attribute__((target("sse2,pclmul"))) uint32_t crcByFolding(uint32_t c, const uint8_t* p, size_t n) {
    const __m128i first = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(static_cast<int>(c)));
    return crcByFolding(first, p + 16, n - 16);
}

// The same with 64-byte registers, four blocks each: four registers folded on by 256 bytes a
// step, then one by 64; its four blocks go on as the first 64 bytes of the 16-byte code.
#define PCXTOOL_TARGET_WIDE_FOLD __attribute__((target("avx512f,vpclmulqdq,pclmul")))

PCXTOOL_TARGET_WIDE_FOLD inline __m512i foldWide(__m512i a, __m512i k, __m512i next) {
    // The two products and the next bytes in one three-way XOR.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), next,
                                     0x96);
}

PCXTOOL_TARGET_WIDE_FOLD inline __m512i wideConstants(FoldBy f) {
    // The masked form, as GCC 12's plain one reads an undefined vector (a false warning).
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high)));
}

PCXTOOL_TARGET_WIDE_FOLD uint32_t crcByWideFolding(uint32_t c, const uint8_t* p, size_t n) {
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
    __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    const __m512i k2048 = wideConstants(kFold2048);
    for (; n >= 256; p += 256, n -= 256) {
        x0 = foldWide(x0, k2048, _mm512_loadu_si512(p));
        x1 = foldWide(x1, k2048, _mm512_loadu_si512(p + 64));
        x2 = foldWide(x2, k2048, _mm512_loadu_si512(p + 128));
        x3 = foldWide(x3, k2048, _mm512_loadu_si512(p + 192));
    }
    const __m512i k512 = wideConstants(kFold512);
    __m512i x = foldWide(foldWide(foldWide(x0, k512, x1), k512, x2), k512, x3);
    for (; n >= 64; p += 64, n -= 64) x = foldWide(x, k512, _mm512_loadu_si512(p));
    // The four blocks of x are the message's 64 bytes before p: folded into one the same way.
    alignas(64) uint8_t blocks[64];
    _mm512_store_si512(blocks, x);
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(blocks));
    alignas(64) uint8_t rest[48 + 63];
    std::memcpy(rest, blocks + 16, 48);
    std::memcpy(rest + 48, p, n);
    return crcByFolding(first, rest, 48 + n);
}

#endif

}  // namespace

uint32_t pngCrc32(uint32_t crc, const uint8_t* bytes, size_t n) {
    const uint32_t c = ~crc;
#ifdef PCXTOOL_HAVE_CLMUL_CRC
    if (n >= 1024 && processorFeatures().wideClmul) return ~crcByWideFolding(c, bytes, n);
    if (n >= 256 && processorFeatures().clmul) return ~crcByFolding(c, bytes, n);
#endif
    return ~crcBySlices(c, bytes, n);
}

bool CriticalChunkCheck::feed(const uint8_t* p, size_t n) {
    while (n > 0 && part_ != Part::Done && !failed_) {
        switch (part_) {
            case Part::Signature: {
                const size_t take = std::min<size_t>(n, sizeof kPngSignature - have_);
                if (std::memcmp(p, kPngSignature + have_, take) != 0) {
                    part_ = Part::Done;  // not a PNG: libspng says so
                    return true;
                }
                have_ += static_cast<uint32_t>(take), p += take, n -= take;
                if (have_ == sizeof kPngSignature) part_ = Part::Frame, have_ = 0;
                break;
            }
            case Part::Frame: {
                const size_t take = std::min<size_t>(n, sizeof frame_ - have_);
                std::memcpy(frame_ + have_, p, take);
                have_ += static_cast<uint32_t>(take), p += take, n -= take;
                if (have_ < sizeof frame_) break;
                idat_ = std::memcmp(frame_ + 4, "IDAT", 4) == 0;
                if (sawIdat_ && !idat_) {
                    part_ = Part::Done;  // the image data is past
                    break;
                }
                sawIdat_ |= idat_;
                critical_ = (frame_[4] & 0x20) == 0;
                dataLeft_ = bigEndian32(frame_);
                crc_ = critical_ ? pngCrc32(0, frame_ + 4, 4) : 0;
                part_ = Part::Data, have_ = 0;
                break;
            }
            case Part::Data: {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(n, dataLeft_));
                if (critical_) crc_ = pngCrc32(crc_, p, take);
                if (idat_) keepTail(p, take);
                dataLeft_ -= take, p += take, n -= take;
                if (dataLeft_ == 0) part_ = Part::Crc;
                break;
            }
            case Part::Crc: {
                const size_t take = std::min<size_t>(n, sizeof storedCrc_ - have_);
                std::memcpy(storedCrc_ + have_, p, take);
                have_ += static_cast<uint32_t>(take), p += take, n -= take;
                if (have_ < sizeof storedCrc_) break;
                if (critical_ && bigEndian32(storedCrc_) != crc_) failed_ = true;
                if (std::memcmp(frame_ + 4, "IEND", 4) == 0) part_ = Part::Done;
                else part_ = Part::Frame, have_ = 0;
                break;
            }
            case Part::Done: break;
        }
    }
    return !failed_;
}

void CriticalChunkCheck::keepTail(const uint8_t* p, size_t n) {
    imageDataBytes_ += n;
    if (n >= sizeof tail_) {
        std::memcpy(tail_, p + n - sizeof tail_, sizeof tail_);
        return;
    }
    std::memmove(tail_, tail_ + n, sizeof tail_ - n);
    std::memcpy(tail_ + sizeof tail_ - n, p, n);
}

uint64_t CriticalChunkCheck::restOfChunk() const {
    switch (part_) {
        case Part::Data: return dataLeft_ + sizeof storedCrc_;
        case Part::Crc: return sizeof storedCrc_ - have_;
        default: return 0;
    }
}

}  // namespace pcxtool
