// The hot loops alone, for every table of hot loops this processor runs. The run-length
// expansion on the same coded scanlines the decode cases read: input handed over in 8192-byte
// blocks as ReadLines does, each line expanded into one reused line buffer. Plane encoding, and
// the unpackers and packers of each layout on its rows. Shows what each loop itself costs, apart
// from the stream, the plug-in's calls and the memory the image occupies.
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

// Coded bytes handed to one expandCodes call at most, so a call can end in the middle of a
// scanline.
constexpr size_t kBlock = 8192;

// One test image in coded form, with the shape the reader planned from its header. lineLen counts
// the bytes of all planes of one scanline, so a line of 3072 bytes in 3 planes has 1024 bytes per
// plane.
struct CodedImage {
    std::vector<uint8_t> codes;  // the image data, header and trailer left out
    uint32_t lineLen = 0;
    uint32_t planes = 0;
    uint32_t lines = 0;
    pcx::ScanlineShape shape{};
};

// Builds a complete file in memory and cuts the header and trailer off again. The line length and
// shape come from planning a read of that header, so the benchmarks use the same geometry as the
// reader.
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
    c.shape = planned.plan.shape;
    // These two layouts end in a trailer that is not image data. Left in, it would count as codes,
    // and the comparison in encodeBench would fail.
    size_t trailer = layout == Layout::Palette8 || layout == Layout::Grey8 ? pcx::kTrailerSize : 0;
    c.codes.assign(file.begin() + pcx::kHeaderSize, file.end() - static_cast<std::ptrdiff_t>(trailer));
    return c;
}

// Builds each image on first use and keeps it for the rest of the run, so the tables share the
// same codes. The reference holds until a later call adds another image, since growing the vector
// can move its elements; fetch it once per benchmark and don't keep it beyond that.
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
    // Scanline l starts at l * lineLen; the 64 bytes behind the last one belong to no scanline.
    std::vector<uint8_t> raw(size_t{c.lineLen} * c.lines + 64);
    size_t pos = 0;
    for (uint32_t l = 0; l < c.lines; l++) {
        pcx::ExpandState st;
        // expandCodes returns how many coded bytes it used and moves st.produced forward. The loop
        // ends only on a full line, so the codes must cover every scanline. pos runs on from line
        // to line, while the state starts anew.
        while (st.produced < c.lineLen)
            pos += pcx::simpleKernels().expandCodes(raw.data() + size_t{l} * c.lineLen, c.lineLen, st,
                                                    c.codes.data() + pos, c.codes.size() - pos);
    }
    return raw;
}

// Times expansion only; fetching the image and allocating the line buffer happen before the timed
// loop.
void expandBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, Content content, uint32_t side) {
    const CodedImage* c = &cachedImage(layout, content, side);
    std::vector<uint8_t> line(c->lineLen + 64);
    for (auto _ : state) {
        // With 20000 coded bytes the blocks end at 8192, 16384 and 20000.
        size_t pos = 0, blockEnd = std::min(c->codes.size(), kBlock);
        for (uint32_t l = 0; l < c->lines; l++) {
            pcx::ExpandState st;
            while (st.produced < c->lineLen) {
                // The next block opens only when the current one is used up. A scanline that
                // crosses the edge is finished by another call with the same st, which remembers
                // how much of the line is done.
                if (pos == blockEnd) blockEnd = std::min(c->codes.size(), pos + kBlock);
                pos += k->expandCodes(line.data(), c->lineLen, st, c->codes.data() + pos, blockEnd - pos);
            }
        }
        // Nothing reads the line afterwards, so these two calls keep the compiler from dropping
        // the writes as dead.
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    // The rate counts expanded bytes, not coded ones, so photo and flat content compare directly.
    // With 1024 lines of 3072 bytes an iteration is 3.145728 MB, and 1 ms per iteration gives
    // about 3146 MB/s.
    double bytes = double(c->lineLen) * c->lines;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Plane encoding alone: every plane of every scanline coded into one reused buffer, as
// WriteLines codes them into its pack buffer.
void encodeBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, Content content, uint32_t side) {
    const CodedImage& c = cachedImage(layout, content, side);
    const std::vector<uint8_t> raw = expandedImage(c);
    const uint32_t planeBytes = c.lineLen / c.planes;
    // Sized from the whole line rather than one plane, because the timed loop lays all planes of a
    // line behind one another.
    std::vector<uint8_t> out(pcx::encodedPlaneBound(c.lineLen));
    // The image coded through this table must give the bytes the file holds.
    std::vector<uint8_t> all;
    for (uint32_t l = 0; l < c.lines; l++)
        for (uint32_t p = 0; p < c.planes; p++) {
            // Each plane is coded by its own call, so no run reaches across a plane or line
            // boundary. Here every plane starts at the front of out, as its codes are copied away
            // at once.
            size_t n = k->encodePlane(raw.data() + size_t{l} * c.lineLen + size_t{p} * planeBytes, planeBytes,
                                      out.data());
            all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
    // Returning before the timed loop means a table with differing output gets an error instead of
    // a speed.
    if (all != c.codes) {
        state.SkipWithError("plane encoding differs from the file's codes");
        return;
    }
    // Reset in every iteration, so after the loop it holds the coded size of one image, not the
    // sum over iterations.
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (uint32_t l = 0; l < c.lines; l++) {
            // Offset of the next plane in out. Planes coding to 1100, 1090 and 1120 bytes start at
            // 0, 1100 and 2190, and the line adds 3310 to total.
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

// The unpacker of one layout alone: every expanded scanline of the image turned into one reused
// row, after the rows have been held against the simple table's.
pcx::UnpackFn pcx::Kernels::*unpackerOf(Layout layout) {
    // Returns a pointer to member, so one choice of layout picks the matching function from both
    // the measured table and the simple one. Rgb24 takes the default; no other registered unpack
    // layout reaches it.
    switch (layout) {
        case Layout::Mono1: return &pcx::Kernels::unpackMono1;
        case Layout::Packed4: return &pcx::Kernels::unpackPacked4;
        case Layout::Planar1x4: return &pcx::Kernels::unpackPlanar1x4;
        default: return &pcx::Kernels::unpackRgb24;
    }
}

void unpackBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, uint32_t side) {
    const CodedImage& c = cachedImage(layout, Content::Photo, side);
    const std::vector<uint8_t> raw = expandedImage(c);
    const pcx::UnpackFn unpack = k->*unpackerOf(layout), simple = pcx::simpleKernels().*unpackerOf(layout);
    // Unpacked rows have three bytes per pixel for Rgb24 and one for the other layouts: 1024
    // pixels give 3072 or 1024 bytes.
    const size_t rowBytes = size_t{c.shape.width} * (layout == Layout::Rgb24 ? 3 : 1);
    std::vector<uint8_t> row(rowBytes), want(rowBytes);
    for (uint32_t l = 0; l < c.lines; l++) {
        unpack(c.shape, raw.data() + size_t{l} * c.lineLen, row.data());
        simple(c.shape, raw.data() + size_t{l} * c.lineLen, want.data());
        // Every row is checked before timing starts, and the first difference ends the benchmark
        // without a figure.
        if (row != want) {
            state.SkipWithError("unpacked row differs from the simple table's");
            return;
        }
    }
    for (auto _ : state) {
        for (uint32_t l = 0; l < c.lines; l++) unpack(c.shape, raw.data() + size_t{l} * c.lineLen, row.data());
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes written to rows, not the plane bytes read, so these figures are not on the
    // same scale as those of expandBench.
    state.counters["MB/s"] = benchmark::Counter(double(rowBytes) * c.lines / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The packer of one layout alone: every host row into one reused plane buffer, after the planes
// have been held against the simple table's.
pcx::PackFn pcx::Kernels::*packerOf(Layout layout) {
    // Same scheme as unpackerOf, with Rgb24 again the only registered pack layout that takes the
    // default.
    switch (layout) {
        case Layout::Mono1: return &pcx::Kernels::packMonochrome;
        case Layout::Packed4: return &pcx::Kernels::packColours16;
        default: return &pcx::Kernels::packTrueColour;
    }
}

void packBench(benchmark::State& state, const pcx::Kernels* k, Layout layout, uint32_t side) {
    const CodedImage& c = cachedImage(layout, Content::Photo, side);
    // The cache keeps only the coded form, so the host pixels are made again here; the cached
    // image supplies the plane and line sizes.
    const HostImage img = makeHostImage(layout, Content::Photo, side, side);
    const pcx::PackFn pack = k->*packerOf(layout), simple = pcx::simpleKernels().*packerOf(layout);
    const pcx::PackShape shape{img.width, c.shape.planeBytes, false};
    // Each buffer holds all planes of one scanline, so one comparison covers the whole line.
    std::vector<uint8_t> planes(c.lineLen), want(c.lineLen);
    for (uint32_t l = 0; l < img.height; l++) {
        pack(shape, img.pixels.data() + size_t{l} * img.rowBytes, planes.data());
        simple(shape, img.pixels.data() + size_t{l} * img.rowBytes, want.data());
        if (planes != want) {
            state.SkipWithError("packed planes differ from the simple table's");
            return;
        }
    }
    for (auto _ : state) {
        for (uint32_t l = 0; l < img.height; l++) pack(shape, img.pixels.data() + size_t{l} * img.rowBytes, planes.data());
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
    // Counts host bytes read, at rowBytes per row, whatever the size of the packed planes.
    state.counters["MB/s"] =
        benchmark::Counter(double(img.rowBytes) * img.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Registers 25 benchmarks for each table and side: 8 expand, 10 encodePlane, 4 unpack and 3 pack.
// Three sides therefore give 75 per table.
void registerKernelBenchmarks(const std::vector<uint32_t>& sides) {
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    for (bool expand : {true, false})
        for (size_t t = 0; t < n; t++)
            for (Layout layout : {Layout::Palette8, Layout::Grey8, Layout::Rgb24, Layout::Packed4, Layout::Mono1})
                for (Content content : {Content::Photo, Content::Flat})
                    for (uint32_t side : sides) {
                        // Packed4 is left out of the expand family only; its plane encoding is
                        // still measured.
                        if (expand && layout == Layout::Packed4) continue;
                        std::string name = std::string(expand ? "expand/" : "encodePlane/") + tables[t]->name + "/" +
                                           layoutName(layout) + "/" + contentName(content) + "/" +
                                           std::to_string(side);
                        // Both functions have the same signature, so one registration serves
                        // either family. The benchmark keeps the table pointer itself, so the
                        // local array may go out of scope before the run.
                        benchmark::RegisterBenchmark(name.c_str(), expand ? expandBench : encodeBench, tables[t],
                                                     layout, content, side)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime();
                    }
    for (size_t t = 0; t < n; t++)
        for (uint32_t side : sides) {
            for (Layout layout : {Layout::Mono1, Layout::Packed4, Layout::Planar1x4, Layout::Rgb24}) {
                std::string name = std::string("unpack/") + tables[t]->name + "/" + layoutName(layout) + "/" +
                                   std::to_string(side);
                benchmark::RegisterBenchmark(name.c_str(), unpackBench, tables[t], layout, side)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            for (Layout layout : {Layout::Mono1, Layout::Packed4, Layout::Rgb24}) {
                std::string name = std::string("pack/") + tables[t]->name + "/" + layoutName(layout) + "/" +
                                   std::to_string(side);
                benchmark::RegisterBenchmark(name.c_str(), packBench, tables[t], layout, side)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
}

}  // namespace bench
