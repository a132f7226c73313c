// pcxtool's colour count over the true-colour photo and flat pictures the encode benchmarks write,
// to be read beside encode/rgb24 and encode/palette8 of the same side: the count comes before
// every encode of an RGB input. Each case checks its result once before it is timed: the photo
// stops past 256 colours, the flat picture's indices give back its pixels.
#include <cstring>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/registry.h"
#include "tool/formats/colour_count.h"

namespace bench {
namespace {

bool countIsRight(const pcxtool::Picture& rgb, const std::optional<pcxtool::Picture>& counted, Content content) {
    if (content == Content::Photo) return !counted;
    if (!counted) return false;
    const uint8_t* in = rgb.pixels;
    const uint8_t* index = counted->pixels;
    for (size_t i = 0, n = size_t{rgb.width} * rgb.height; i < n; i++) {
        const pcxtool::Colour& c = counted->palette[index[i]];
        if (c.red != in[3 * i] || c.green != in[3 * i + 1] || c.blue != in[3 * i + 2]) return false;
    }
    return true;
}

void countBench(benchmark::State& state, Content content, uint32_t side) {
    const HostImage image = makeHostImage(Layout::Rgb24, content, side, side);
    pcxtool::Picture rgb;
    rgb.kind = pcxtool::PixelKind::Rgb;
    rgb.width = image.width;
    rgb.height = image.height;
    rgb.borrow(image.pixels.data());  // blue, green, red: the count does not mind the order
    if (!countIsRight(rgb, pcxtool::asDistinctColours(rgb, pcxtool::kLargestPalette), content)) {
        state.SkipWithError("the count does not match the picture");
        return;
    }
    for (auto _ : state) {
        std::optional<pcxtool::Picture> counted = pcxtool::asDistinctColours(rgb, pcxtool::kLargestPalette);
        benchmark::DoNotOptimize(counted);
    }
    const double pixels = double(side) * side;
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void registerColourCountBenchmarks(const std::vector<uint32_t>& sides) {
    for (Content content : {Content::Photo, Content::Flat})
        for (uint32_t side : sides) {
            std::string name = std::string("count/rgb24/") + contentName(content) + "/" + std::to_string(side);
            benchmark::RegisterBenchmark(name.c_str(), countBench, content, side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
}

}  // namespace bench
