// What the processor offers beyond the build's baseline, asked with cpuid (an instruction, not
// an operating-system call). Every answer is false on processors other than x86.
#pragma once

namespace pcx {

struct CpuFeatures {
    bool sse2 = false;
    bool ssse3 = false;
};

CpuFeatures detectCpuFeatures();

}  // namespace pcx
