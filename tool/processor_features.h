// What the processor running the tool offers its checksum loops, asked once.
#pragma once

namespace pcxtool {

struct ProcessorFeatures {
    bool clmul;      // SSE2 and PCLMULQDQ
    bool wideClmul;  // AVX-512 F and VPCLMULQDQ, with the wide registers saved by the system
    bool avx2;       // AVX2, with the YMM registers saved by the system
};

// All false where the tool is not built for x86.
const ProcessorFeatures& processorFeatures();

}  // namespace pcxtool
