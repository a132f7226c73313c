// The benchmark families, registered for the image sides asked for on the command line.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {
void registerCodecBenchmarks(const std::vector<uint32_t>& sides);
void registerBandwidthBenchmarks(const std::vector<uint32_t>& sides);
// The hot loops alone (run-length expansion, plane encoding, row unpack and pack), per table.
void registerKernelBenchmarks(const std::vector<uint32_t>& sides);
// pcxtool's count of an RGB picture's colours, which decides whether it becomes a palette image.
void registerColourCountBenchmarks(const std::vector<uint32_t>& sides);
}  // namespace bench
