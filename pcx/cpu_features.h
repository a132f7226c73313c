// What the processor offers for the vector tables, asked on x86 with cpuid and xgetbv
// (instructions, not operating-system calls): the wide registers count only where the operating
// system saves them on a thread switch, which xgetbv's XCR0 says. On aarch64 neon is set without
// asking, NEON being part of every such processor. A default record offers nothing, so it
// chooses the portable table.
#pragma once

namespace pcx {

struct CpuFeatures {
    bool neon = false;  // aarch64
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;    // AVX2 and POPCNT, with the YMM state saved
    bool avx512 = false;  // AVX-512 F, BW, VL, VBMI, VBMI2, GFNI, BMI1, BMI2 and LZCNT besides avx2, with opmask and ZMM state saved
};

CpuFeatures detectCpuFeatures();
static_assert(sizeof(CpuFeatures) == 5, "a new feature needs its bit in processorFeatures' packed answer");

// detectCpuFeatures' answer, asked once per process and kept: it cannot change while the process
// runs, and under a hypervisor every cpuid traps to it (several microseconds each, four of them a
// detection), which a batch of small files would otherwise pay at every instance.
CpuFeatures processorFeatures();

}  // namespace pcx
