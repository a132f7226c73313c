// What the processor offers for the vector tables: on x86 asked with cpuid (an instruction, not
// an operating-system call); on aarch64 NEON, which every such processor has. A default record
// offers nothing, so it chooses the portable table.
#pragma once

namespace pcx {

struct CpuFeatures {
    bool sse2 = false;
    bool ssse3 = false;
    bool neon = false;
};

CpuFeatures detectCpuFeatures();

}  // namespace pcx
