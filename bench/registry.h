// The benchmark families, registered for the image sides asked for on the command line.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {
void registerCodecBenchmarks(const std::vector<uint32_t>& sides);
void registerBandwidthBenchmarks(const std::vector<uint32_t>& sides);
}  // namespace bench
