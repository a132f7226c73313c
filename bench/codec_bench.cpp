// Decode and encode through the plug-in as a host drives it: a new instance per image over a
// memory stream, all rows in one call. Each case checks its result once before it is timed.
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "bench/registry.h"
#include "pcx/kernels.h"
#include "testhost/testhost.h"

namespace bench {
namespace {

struct Prepared {
    HostImage image;
    std::vector<uint8_t> file;
};

// Builds each picture and its file on first use and keeps them for the life of the process, so
// decode, encode and all kernel tables work on the same data. The returned reference stays valid
// as the map grows, because entries are never erased and each lives in its own allocation.
const Prepared& prepared(Layout layout, Content content, uint32_t side) {
    static std::map<std::tuple<Layout, Content, uint32_t>, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[{layout, content, side}];
    if (!slot) {
        slot = std::make_unique<Prepared>();
        slot->image = makeHostImage(layout, content, side, side);
        slot->file = buildPcxFile(slot->image);
    }
    return *slot;
}

void setCounters(benchmark::State& state, const HostImage& img, uint64_t pixelBytes, uint64_t codedBytes,
                 uint64_t peakHeap) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelBytes));
    state.counters["MB/s"] = benchmark::Counter(pixelBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The conversion to double comes before the product, which could otherwise overflow 32 bits.
    state.counters["Mpx/s"] = benchmark::Counter(double(img.width) * img.height / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    // Plain values, not rates: they describe one image and do not scale with the iterations.
    state.counters["codedBytes"] = static_cast<double>(codedBytes);
    state.counters["peakHeapBytes"] = static_cast<double>(peakHeap);
}

// One whole decode; false when the plug-in refused the file.
bool decodeOnce(testhost::Library& lib, testhost::MemoryStream& stream, uint8_t* rows, uint32_t rowBytes,
                uint32_t height) {
    PlugStruct* inst = lib.getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    // Without an instance there is nothing to close; past this point each path reaches close,
    // whether or not the calls succeeded.
    if (!inst) return false;
    const PlugOps* ops = plugOps(inst);
    ImageInfo info{};
    // The size goes in before openRead, so the plug-in can tell which record it was given.
    info.structSize = sizeof info;
    ImageDesc desc{};
    bool ok = ops->openRead(inst, &info) && ops->getImageDesc(inst, &desc);
    // The plug-in gets the address of the first row's pointer and a stride, and must report every
    // row; a short count is a failure.
    if (ok) ok = ops->readLines(inst, height, &rows, static_cast<int32_t>(rowBytes)) == height;
    ops->close(inst);
    return ok;
}

bool encodeOnce(testhost::Library& lib, testhost::MemoryStream& stream, const HostImage& img) {
    // Emptying the data and seeking to 0 make each encode start a fresh file, so the size read
    // afterwards counts nothing left by a longer earlier one.
    stream.data().clear();
    stream.host()->seek(stream.host(), 0, SeekFromStart);
    PlugStruct* inst = lib.getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    if (!inst) return false;
    const PlugOps* ops = plugOps(inst);
    WriteLayout layout{};
    bool ok = ops->beginWrite(inst, &img.desc, &layout) != 0;
    const uint8_t* rows = img.pixels.data();
    if (ok) ok = ops->writeLines(inst, img.height, &rows, static_cast<int32_t>(img.rowBytes)) == img.height;
    ops->close(inst);
    return ok;
}

// Rows of the decoded image hold the host pixels (8-bit rows may carry a pad byte after them).
bool decodedMatches(const HostImage& img, const std::vector<uint8_t>& out, uint64_t rowBytes) {
    // Each side steps by its own row size and only the host bytes are compared: for an 8-bit width
    // of 101, 101 bytes of each 102-byte row.
    for (uint32_t y = 0; y < img.height; y++)
        if (!std::equal(img.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * img.rowBytes),
                        img.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y + 1} * img.rowBytes),
                        out.begin() + static_cast<std::ptrdiff_t>(y * rowBytes)))
            return false;
    return true;
}

// Every instance of a case takes `table` (null: the plug-in's own choice) while the case runs.
class KernelsForCase {
public:
    // The current table is saved in the initialiser list, before the body replaces it.
    KernelsForCase(testhost::Library& lib, const pcx::Kernels* table) : lib_(lib), before_(lib.kernels()) {
        if (table) lib_.useKernels(table);
    }
    // Restoring in the destructor also covers the early returns after a failed check, so one case
    // cannot leave its table to the next.
    ~KernelsForCase() { lib_.useKernels(before_); }
    // A copy would restore the table a second time, perhaps in the middle of another case.
    KernelsForCase(const KernelsForCase&) = delete;
    KernelsForCase& operator=(const KernelsForCase&) = delete;

private:
    testhost::Library& lib_;
    const pcx::Kernels* before_;
};

void decodeBench(benchmark::State& state, const pcx::Kernels* table, Layout layout, Content content, uint32_t side) {
    const Prepared& p = prepared(layout, content, side);
    testhost::Library& lib = testhost::sharedLibrary();
    // Must come before the first decode, since the choice applies to instances created after it.
    KernelsForCase kernels(lib, table);
    testhost::MemoryStream stream(p.file);
    uint64_t rowBytes = decodedRowBytes(p.image);
    std::vector<uint8_t> out(rowBytes * p.image.height);
    // Statistics are optional in the loaded library; without them the peak is reported as 0.
    if (lib.resetStats) lib.resetStats();
    // This untimed decode does three jobs: it checks the pixels, gives the heap peak of a single
    // image, and touches the output buffer before timing starts.
    if (!decodeOnce(lib, stream, out.data(), static_cast<uint32_t>(rowBytes), p.image.height) ||
        !decodedMatches(p.image, out, rowBytes)) {
        state.SkipWithError("decoded pixels differ from the image");
        return;
    }
    uint64_t peak = lib.stats ? lib.heapStats().peakBytes : 0;
    for (auto _ : state) {
        decodeOnce(lib, stream, out.data(), static_cast<uint32_t>(rowBytes), p.image.height);
        benchmark::ClobberMemory();
    }
    setCounters(state, p.image, rowBytes * p.image.height, p.file.size(), peak);
}

void encodeBench(benchmark::State& state, const pcx::Kernels* table, Layout layout, Content content, uint32_t side) {
    const Prepared& p = prepared(layout, content, side);
    testhost::Library& lib = testhost::sharedLibrary();
    KernelsForCase kernels(lib, table);
    testhost::MemoryStream stream;
    if (lib.resetStats) lib.resetStats();
    bool ok = encodeOnce(lib, stream, p.image);
    // Read before the file is decoded back, so the peak belongs to the encoder alone.
    uint64_t peak = lib.stats ? lib.heapStats().peakBytes : 0;
    if (ok) {
        // The written file decodes to the image.
        testhost::MemoryStream back(stream.data());
        uint64_t rowBytes = decodedRowBytes(p.image);
        std::vector<uint8_t> out(rowBytes * p.image.height);
        ok = decodeOnce(lib, back, out.data(), static_cast<uint32_t>(rowBytes), p.image.height) &&
             decodedMatches(p.image, out, rowBytes);
    }
    if (!ok) {
        state.SkipWithError("the written file does not decode to the image");
        return;
    }
    // Taken from the encode that was just checked; the timed passes write the same image again.
    uint64_t coded = stream.data().size();
    for (auto _ : state) {
        encodeOnce(lib, stream, p.image);
        benchmark::ClobberMemory();
    }
    // Throughput counts host bytes without padding, while decodeBench counts decoded rows with it:
    // at side 101 an 8-bit image is 10201 bytes here and 10302 there.
    setCounters(state, p.image, uint64_t{p.image.rowBytes} * p.image.height, coded, peak);
}

}  // namespace

void registerCodecBenchmarks(const std::vector<uint32_t>& sides) {
    const Layout layouts[] = {Layout::Mono1, Layout::Packed4, Layout::Planar1x4,
                              Layout::Palette8, Layout::Grey8, Layout::Rgb24};
    // The plug-in's own choice (no table in the name), then every table this processor runs.
    const pcx::Kernels* tables[8] = {nullptr};
    // Slot 0 stays null for the plug-in's own choice, and the usable tables follow in the 7 slots
    // left, so n is at least 1.
    const size_t n = 1 + pcx::usableKernels(pcx::detectCpuFeatures(), tables + 1, 7);
    for (size_t t = 0; t < n; t++)
        for (const char* op : {"decode", "encode"})
            for (Layout layout : layouts)
                for (Content content : {Content::Photo, Content::Flat})
                    for (uint32_t side : sides) {
                        bool decode = op[0] == 'd';
                        if (!decode && !writerProduces(layout)) continue;
                        // Gives names such as decode/rgb24/photo/1024, with the table's name after
                        // the operation when one is forced, so a name filter can pick out one
                        // table or layout.
                        std::string name = std::string(op) + "/" + (tables[t] ? std::string(tables[t]->name) + "/" : "") +
                                           layoutName(layout) + "/" + contentName(content) + "/" + std::to_string(side);
                        // Both functions take the same parameters, so one registration serves
                        // either; the table pointer is passed by value and does not depend on the
                        // local array.
                        benchmark::RegisterBenchmark(name.c_str(), decode ? decodeBench : encodeBench, tables[t], layout,
                                                     content, side)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime();
                    }
}

}  // namespace bench
