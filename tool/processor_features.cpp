#include "tool/processor_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace pcxtool {
namespace {

// Asked with cpuid and xgetbv, not __builtin_cpu_supports: that one brings libgcc's detection,
// which runs at every start of the tool, and under a hypervisor each cpuid traps to it.
ProcessorFeatures detect() {
    ProcessorFeatures f{false, false, false};
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx1, edx1, ecx7 = 0, ebx7 = 0, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx1, &edx1)) return f;
    f.clmul = (edx1 & 1u << 26) != 0 && (ecx1 & 1u << 1) != 0;  // SSE2, PCLMULQDQ
    const bool osSaves = (ecx1 & 1u << 27) != 0;                  // OSXSAVE: xgetbv may be asked
    if (!osSaves || !__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) return f;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymmSaved = (lo & 0x06) == 0x06;  // XMM and YMM state
    const bool zmmSaved = (lo & 0xE6) == 0xE6;  // and opmask and both halves of the upper ZMM state
    f.avx2 = ymmSaved && (ecx1 & 1u << 28) != 0 && (ebx7 & 1u << 5) != 0;              // AVX, AVX2
    f.wideClmul = f.clmul && zmmSaved && (ebx7 & 1u << 16) != 0 && (ecx7 & 1u << 10) != 0;  // AVX-512 F, VPCLMULQDQ
#endif
    return f;
}

}  // namespace

const ProcessorFeatures& processorFeatures() {
    static const ProcessorFeatures features = detect();
    return features;
}

}  // namespace pcxtool
