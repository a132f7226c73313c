// The hot loops alone, for every table this processor runs: the run-length expansion on the same
// coded scanlines the decode cases read (input handed over in 8192-byte blocks as ReadLines
// does, each line expanded into one reused line buffer), the plane encoding, and each row
// unpacker and packer on one reused row. Shows what the loops themselves cost, apart from the
// stream, the plug-in's calls and the memory the image occupies.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/registry.h"
#include "pcx/header.h"
#include "pcx/kernels.h"
#include "pcx/read_plan.h"
#include "pcx/trailer.h"

namespace bench {
namespace {

constexpr size_t kBlock = 8192;

struct CodedImage {
    std::vector<uint8_t> codes;  // the image data, header and trailer left out
    uint32_t lineLen = 0;
    uint32_t planes = 0;
    uint32_t lines = 0;
};

CodedImage codedImage(Layout layout, Content content, uint32_t side) {
    HostImage img = makeHostImage(layout, content, side, side);
    std::vector<uint8_t> file = buildPcxFile(img);
    CodedImage c;
    c.lines = side;
    uint8_t header[pcx::kHeaderSize];
    std::copy(file.begin(), file.begin() + pcx::kHeaderSize, header);
    const pcx::ReadPlanResult planned = pcx::planRead(pcx::parseHeader(header), pcx::simpleKernels());
    c.planes = planned.plan.shape.planes;
    c.lineLen = planned.plan.lineBytes;
    size_t trailer = layout == Layout::Palette8 || layout == Layout::Grey8 ? pcx::kTrailerSize : 0;
    c.codes.assign(file.begin() + pcx::kHeaderSize, file.end() - static_cast<std::ptrdiff_t>(trailer));
    return c;
}

const CodedImage& cachedImage(Layout layout, Content content, uint32_t side) {
    static std::vector<std::pair<std::string, CodedImage>> cache;
    std::string key = std::string(layoutName(layout)) + contentName(content) + std::to_string(side);
    for (auto& e : cache)
        if (e.first == key) return e.second;
    cache.emplace_back(key, codedImage(layout, content, side));
    return cache.back().second;
}

// The planes of every scanline, one after another, as the simple expansion gives them.
std::vector<uint8_t> expandedImage(const CodedImage& c) {
    std::vector<uint8_t> raw(size_t{c.lineLen} * c.lines + 64);
    size_t pos = 0;
    for (uint32_t l = 0; l < c.lines; l++) {
        pcx::ExpandState st;
        while (st.produced < c.lineLen)
            pos += pcx::simpleKernels().expandCodes(raw.data() + size_t{l} * c.lineLen, c.lineLen, st,
                                                    c.codes.data() + pos, c.codes.size() - pos);
    }
    return raw;
}

void expandBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, Content content, uint32_t side) {
    const CodedImage* c = &cachedImage(layout, content, side);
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

// Plane encoding alone: every plane of every scanline coded into one reused buffer, as
// WriteLines codes them into its pack buffer.
void encodeBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, Content content, uint32_t side) {
    const CodedImage& c = cachedImage(layout, content, side);
    const std::vector<uint8_t> raw = expandedImage(c);
    const uint32_t planeBytes = c.lineLen / c.planes;
    std::vector<uint8_t> out(pcx::encodedPlaneBound(c.lineLen));
    // The image coded through this table must give the bytes the file holds.
    std::vector<uint8_t> all;
    for (uint32_t l = 0; l < c.lines; l++)
        for (uint32_t p = 0; p < c.planes; p++) {
            size_t n = k->encodePlane(raw.data() + size_t{l} * c.lineLen + size_t{p} * planeBytes, planeBytes,
                                      out.data());
            all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
    if (all != c.codes) {
        state.SkipWithError("plane encoding differs from the file's codes");
        return;
    }
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (uint32_t l = 0; l < c.lines; l++) {
            size_t coded = 0;
            for (uint32_t p = 0; p < c.planes; p++)
                coded += k->encodePlane(raw.data() + size_t{l} * c.lineLen + size_t{p} * planeBytes, planeBytes,
                                        out.data() + coded);
            total += coded;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    double bytes = double(c.lineLen) * c.lines;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["codedBytes"] = double(total);
}

// One row kernel: an unpacker or a packer of one layout, its shape, and the bytes of its input
// and output.
struct RowKernel {
    Layout layout;
    pcx::UnpackFn pcx::Kernels::*unpack = nullptr;
    pcx::PackFn pcx::Kernels::*pack = nullptr;
    uint32_t bits = 8, planes = 1;  // of a scanline
    uint8_t valueMask = 0xFF;       // of the host row's values a packer is given
};

constexpr RowKernel kRowKernels[] = {
    {.layout = Layout::Rgb24, .unpack = &pcx::Kernels::unpackRgb24, .bits = 8, .planes = 3},
    {.layout = Layout::Mono1, .unpack = &pcx::Kernels::unpackMono1, .bits = 1, .planes = 1},
    {.layout = Layout::Packed4, .unpack = &pcx::Kernels::unpackPacked4, .bits = 4, .planes = 1},
    {.layout = Layout::Planar1x4, .unpack = &pcx::Kernels::unpackPlanar1x4, .bits = 1, .planes = 4},
    {.layout = Layout::Rgb24, .pack = &pcx::Kernels::packTrueColour, .bits = 8, .planes = 3},
    {.layout = Layout::Mono1, .pack = &pcx::Kernels::packMonochrome, .bits = 1, .planes = 1, .valueMask = 0x01},
    {.layout = Layout::Packed4, .pack = &pcx::Kernels::packColours16, .bits = 4, .planes = 1, .valueMask = 0x0F},
};

// One row kernel over `side` rows of `side` pixels: one scanline (or host row) of random bytes
// turned into one reused row (or scanline) `side` times, so the figure is the kernel's own, from
// the cache. The output must match the simple table's before it is timed.
void rowBench(benchmark::State& state, const pcx::Kernels* k, const RowKernel* r, uint32_t side) {
    const uint32_t planeBytes = ((side * r->bits + 15) / 16) * 2;  // even, as writers store it
    const size_t lineBytes = size_t{planeBytes} * r->planes;
    const size_t rowBytes = size_t{side} * (r->planes == 3 ? 3 : 1);
    std::vector<uint8_t> in(r->unpack ? lineBytes + 64 : rowBytes);
    uint32_t seed = 12345;
    for (uint8_t& b : in) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16) & r->valueMask;
    }
    const size_t outBytes = r->unpack ? rowBytes : lineBytes;
    std::vector<uint8_t> out(outBytes), want(outBytes);
    const pcx::ScanlineShape shape{r->bits, r->planes, planeBytes, side};
    const pcx::PackShape packShape{side, planeBytes, false};
    auto run = [&](const pcx::Kernels& t, uint8_t* to) {
        if (r->unpack)
            (t.*(r->unpack))(shape, in.data(), to);
        else
            (t.*(r->pack))(packShape, in.data(), to);
    };
    run(pcx::simpleKernels(), want.data());
    run(*k, out.data());
    if (out != want) {
        state.SkipWithError("the row differs from the simple table's");
        return;
    }
    for (auto _ : state) {
        for (uint32_t l = 0; l < side; l++) {
            run(*k, out.data());
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double bytes = double(rowBytes) * side;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void registerKernelBenchmarks(const std::vector<uint32_t>& sides) {
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    for (bool expand : {true, false})
        for (size_t t = 0; t < n; t++)
            for (Layout layout : {Layout::Palette8, Layout::Grey8, Layout::Rgb24, Layout::Packed4, Layout::Mono1})
                for (Content content : {Content::Photo, Content::Flat})
                    for (uint32_t side : sides) {
                        if (expand && layout == Layout::Packed4) continue;
                        std::string name = std::string(expand ? "expand/" : "encodePlane/") + tables[t]->name + "/" +
                                           layoutName(layout) + "/" + contentName(content) + "/" +
                                           std::to_string(side);
                        benchmark::RegisterBenchmark(name.c_str(), expand ? expandBench : encodeBench, tables[t],
                                                     layout, content, side)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime();
                    }
    // The row kernels, named unpack/TABLE/LAYOUT/SIDE and pack/TABLE/LAYOUT/SIDE (MB/s of host rows).
    for (const RowKernel& r : kRowKernels)
        for (size_t t = 0; t < n; t++)
            for (uint32_t side : sides) {
                std::string name = std::string(r.unpack ? "unpack/" : "pack/") + tables[t]->name + "/" +
                                   layoutName(r.layout) + "/" + std::to_string(side);
                benchmark::RegisterBenchmark(name.c_str(), rowBench, tables[t], &r, side)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            }
}

}  // namespace bench
