// What the processor offers beyond the build's baseline, asked with cpuid and xgetbv
// (instructions, not operating-system calls). The wide registers count only where the operating
// system saves them on a thread switch, which xgetbv's XCR0 says. Every answer is false on
// processors other than x86.
#pragma once

namespace pcx {

struct CpuFeatures {
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;    // AVX2 and POPCNT, with the YMM state saved
    bool avx512 = false;  // AVX-512 F, BW, VL, VBMI, VBMI2 and BMI2 besides avx2, with opmask and ZMM state saved
};

CpuFeatures detectCpuFeatures();

}  // namespace pcx
