#include "pcx/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace pcx {

CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
#if defined(__aarch64__)
    f.neon = true;
#endif
#if defined(__i386__) || defined(__x86_64__)
    constexpr unsigned kEdxSse2 = 1u << 26;
    constexpr unsigned kEcxSsse3 = 1u << 9;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        f.sse2 = (edx & kEdxSse2) != 0;
        f.ssse3 = f.sse2 && (ecx & kEcxSsse3) != 0;
    }
#endif
    return f;
}

}  // namespace pcx
