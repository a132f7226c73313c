// What the processor offers for the vector tables, asked on x86 with cpuid (an instruction, not
// an operating-system call). On aarch64 neon is set without asking, NEON being part of every
// such processor. A default record offers nothing, so it chooses the portable table.
#pragma once

namespace pcx {

struct CpuFeatures {
    bool neon = false;  // aarch64
    bool sse2 = false;
    bool ssse3 = false;
};

CpuFeatures detectCpuFeatures();

}  // namespace pcx
