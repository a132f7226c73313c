// The run-length expansion alone, for every table of hot loops this processor runs, on the same
// coded scanlines the decode cases read: input handed over in 8192-byte blocks as ReadLines
// does, each line expanded into one reused line buffer. Shows what the walk itself costs, apart
// from the stream, the plug-in's calls and the memory the image occupies.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/registry.h"
#include "pcx/header.h"
#include "pcx/kernels.h"

namespace bench {
namespace {

constexpr size_t kBlock = 8192;

struct CodedImage {
    std::vector<uint8_t> codes;  // the image data, header and trailer left out
    uint32_t lineLen = 0;
    uint32_t lines = 0;
};

CodedImage codedImage(Layout layout, Content content, uint32_t side) {
    HostImage img = makeHostImage(layout, content, side, side);
    std::vector<uint8_t> file = buildPcxFile(img);
    CodedImage c;
    c.lines = side;
    const uint32_t planes = file[pcx::offset::NPlanes];
    c.lineLen = planes * pcx::loadU16(file.data() + pcx::offset::BytesPerLine);
    size_t trailer = layout == Layout::Palette8 || layout == Layout::Grey8 ? 769 : 0;
    c.codes.assign(file.begin() + pcx::kHeaderSize, file.end() - static_cast<std::ptrdiff_t>(trailer));
    return c;
}

void expandBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, Content content, uint32_t side) {
    static std::vector<std::pair<std::string, CodedImage>> cache;
    std::string key = std::string(layoutName(layout)) + contentName(content) + std::to_string(side);
    const CodedImage* c = nullptr;
    for (auto& e : cache)
        if (e.first == key) c = &e.second;
    if (!c) {
        cache.emplace_back(key, codedImage(layout, content, side));
        c = &cache.back().second;
    }
    std::vector<uint8_t> line(c->lineLen + 64);
    for (auto _ : state) {
        size_t pos = 0, blockEnd = std::min(c->codes.size(), kBlock);
        for (uint32_t l = 0; l < c->lines; l++) {
            pcx::ExpandState st;
            while (st.produced < c->lineLen) {
                if (pos == blockEnd) blockEnd = std::min(c->codes.size(), pos + kBlock);
                pos += k->expandCodes(line.data(), c->lineLen, st, c->codes.data() + pos, blockEnd - pos);
            }
        }
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    double bytes = double(c->lineLen) * c->lines;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void registerKernelBenchmarks(const std::vector<uint32_t>& sides) {
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    for (size_t t = 0; t < n; t++)
        for (Layout layout : {Layout::Palette8, Layout::Grey8, Layout::Rgb24, Layout::Mono1})
            for (Content content : {Content::Photo, Content::Flat})
                for (uint32_t side : sides) {
                    std::string name = std::string("expand/") + tables[t]->name + "/" + layoutName(layout) + "/" +
                                       contentName(content) + "/" + std::to_string(side);
                    benchmark::RegisterBenchmark(name.c_str(), expandBench, tables[t], layout, content, side)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
}

}  // namespace bench
