#include "pcx/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>
#endif

namespace pcx {

#if defined(__i386__) || defined(__x86_64__)
namespace {

// Leaf 1.
constexpr unsigned kEdxSse2 = 1u << 26;
constexpr unsigned kEcxSsse3 = 1u << 9;
constexpr unsigned kEcxPopcnt = 1u << 23;
constexpr unsigned kEcxOsxsave = 1u << 27;
constexpr unsigned kEcxAvx = 1u << 28;
// Leaf 7, subleaf 0.
constexpr unsigned kEbxAvx2 = 1u << 5;
constexpr unsigned kEbxBmi2 = 1u << 8;
constexpr unsigned kEbxAvx512F = 1u << 16;
constexpr unsigned kEbxAvx512Bw = 1u << 30;
constexpr unsigned kEbxAvx512Vl = 1u << 31;
constexpr unsigned kEcxAvx512Vbmi = 1u << 1;
constexpr unsigned kEcxAvx512Vbmi2 = 1u << 6;
constexpr unsigned kEcxGfni = 1u << 8;
// XCR0: the register state the operating system saves.
constexpr uint64_t kXcr0Sse = 1u << 1;
constexpr uint64_t kXcr0Ymm = 1u << 2;
constexpr uint64_t kXcr0Opmask = 1u << 5;
constexpr uint64_t kXcr0ZmmHi256 = 1u << 6;
constexpr uint64_t kXcr0Hi16Zmm = 1u << 7;
constexpr uint64_t kYmmState = kXcr0Sse | kXcr0Ymm;
constexpr uint64_t kZmmState = kYmmState | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;

// XCR0, read only once cpuid has said that the instruction exists and is enabled (OSXSAVE).
uint64_t savedRegisterState() {
    uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return uint64_t{edx} << 32 | eax;
}

bool all(unsigned reg, unsigned bits) { return (reg & bits) == bits; }

}  // namespace
#endif

CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
#if defined(__aarch64__)
    f.neon = true;
#endif
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.sse2 = all(edx, kEdxSse2);
    f.ssse3 = f.sse2 && all(ecx, kEcxSsse3);
    if (!f.ssse3 || !all(ecx, kEcxPopcnt | kEcxOsxsave | kEcxAvx)) return f;
    const uint64_t saved = savedRegisterState();
    unsigned ebx7 = 0, ecx7 = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) return f;
    f.avx2 = (saved & kYmmState) == kYmmState && all(ebx7, kEbxAvx2);
    f.avx512 = f.avx2 && (saved & kZmmState) == kZmmState && all(ebx7, kEbxBmi2 | kEbxAvx512F | kEbxAvx512Bw | kEbxAvx512Vl) &&
               all(ecx7, kEcxAvx512Vbmi | kEcxAvx512Vbmi2 | kEcxGfni);
#endif
    return f;
}

}  // namespace pcx
