#include "pcx/cpu_features.h"

#include <atomic>
#include <cstdint>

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
constexpr unsigned kEbxBmi1 = 1u << 3;
constexpr unsigned kEbxAvx2 = 1u << 5;
constexpr unsigned kEbxBmi2 = 1u << 8;
constexpr unsigned kEbxAvx512F = 1u << 16;
constexpr unsigned kEbxAvx512Bw = 1u << 30;
constexpr unsigned kEbxAvx512Vl = 1u << 31;
constexpr unsigned kEcxAvx512Vbmi = 1u << 1;
constexpr unsigned kEcxAvx512Vbmi2 = 1u << 6;
constexpr unsigned kEcxGfni = 1u << 8;
// Leaf 0x80000001.
constexpr unsigned kEcxLzcnt = 1u << 5;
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
    f.avx512 = f.avx2 && (saved & kZmmState) == kZmmState && all(ebx7, kEbxBmi1 | kEbxBmi2 | kEbxAvx512F | kEbxAvx512Bw | kEbxAvx512Vl) &&
               all(ecx7, kEcxAvx512Vbmi | kEcxAvx512Vbmi2 | kEcxGfni);
    unsigned ecx81 = 0;  // LZCNT is reported in the extended leaf
    f.avx512 = f.avx512 && __get_cpuid(0x80000001, &eax, &ebx, &ecx81, &edx) && all(ecx81, kEcxLzcnt);
#endif
    return f;
}

namespace {

// The answer packed in one byte, bit 7 saying it has been asked. This is the plug-in's one
// process-wide value, and it only ever holds the processor's constant answer: threads that ask
// at the same time for the first time each detect and store the same byte. An atomic byte needs
// no lock and no start-up code (a function-local static would bring in the C++ runtime's guards).
std::atomic<uint8_t> gAnswer{0};
constexpr uint8_t kAsked = 0x80;

uint8_t packed(const CpuFeatures& f) {
    return static_cast<uint8_t>(kAsked | (f.neon ? 1 : 0) | (f.sse2 ? 2 : 0) | (f.ssse3 ? 4 : 0) | (f.avx2 ? 8 : 0) |
                                (f.avx512 ? 16 : 0));
}

CpuFeatures unpacked(uint8_t bits) {
    CpuFeatures f;
    f.neon = (bits & 1) != 0;
    f.sse2 = (bits & 2) != 0;
    f.ssse3 = (bits & 4) != 0;
    f.avx2 = (bits & 8) != 0;
    f.avx512 = (bits & 16) != 0;
    return f;
}

}  // namespace

CpuFeatures processorFeatures() {
    uint8_t bits = gAnswer.load(std::memory_order_relaxed);
    if ((bits & kAsked) == 0) {
        bits = packed(detectCpuFeatures());
        gAnswer.store(bits, std::memory_order_relaxed);
    }
    return unpacked(bits);
}

}  // namespace pcx
