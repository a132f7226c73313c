// qivPcxFileTiming: times the plug-in on one given file, in process, the way a host drives it
// (dynamic load, memory streams), so bench/peers can set our figures beside in-process peers on
// exactly the files those peers decode. Also measures one core's memset and memcpy bandwidth, and
// the rate of ordinary 64-byte stores (what a codec's stores into an image can reach).
//
//   qivPcxFileTiming decode FILE [RUNS] [REF.ppm]   decode FILE RUNS times; with REF, check the
//                                                   decoded pixels (through the palette) first
//   qivPcxFileTiming encode FILE [RUNS]             decode FILE once, then encode its rows RUNS
//                                                   times; the encoded file is read back and checked
//   qivPcxFileTiming bandwidth BYTES [RUNS]         memset, memcpy and a loop of ordinary 64-byte
//                                                   stores over BYTES, and the core's clock (a
//                                                   chain of dependent adds)
//   qivPcxFileTiming parts FILE [RUNS]              what a decode of FILE is made of, each part
//                                                   timed alone: the host stream's copies of the
//                                                   file into one 8192-byte block; the expansion of
//                                                   its codes into one scanline that stays in the
//                                                   cache; and the whole decode
//   qivPcxFileTiming compare FILE RUNS A.fll B.fll  decode FILE with two builds of the plug-in in
//                                                   turn, RUNS times each, in one process: on a
//                                                   noisy machine both see the same moments
//                                                   (each loads the platform library beside it)
//
// Each prints one JSON object on standard output: the seconds of every timed run and what was
// checked. Buffers are allocated and touched once before timing, so page faults are not timed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pcx/header.h"
#include "pcx/kernels.h"
#include "testhost/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string secondsJson(const std::vector<double>& seconds) {
    std::string s = "[";
    for (size_t i = 0; i < seconds.size(); i++) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%.9f", i ? "," : "", seconds[i]);
        s += buf;
    }
    return s + "]";
}

int fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "qivPcxFileTiming: %s: %s\n", what, detail.c_str());
    return 1;
}

// Header fields that name the layout on disk: bits per pixel (offset 3) and planes (offset 65).
std::string diskLayout(const std::vector<uint8_t>& pcx) {
    if (pcx.size() < 128) return "?";
    return std::to_string(pcx[3]) + "x" + std::to_string(pcx[65]);
}

// One whole decode: create, open, describe, every row into `pixels`, close.
bool decodeInto(testhost::Library& lib, testhost::MemoryStream& in, std::vector<uint8_t>& pixels,
                uint32_t rowBytes, uint32_t height) {
    PlugStruct* instance = lib.getPlugStruct(in.host(), PlugModeRead, FormatIdPcx);
    if (!instance) return false;
    const PlugOps* ops = plugOps(instance);
    ImageInfo info{};
    info.structSize = sizeof info;
    bool ok = ops->openRead(instance, &info) != 0;
    if (ok) {
        ImageDesc desc{};
        ops->getImageDesc(instance, &desc);
        uint8_t* first = pixels.data();
        ok = ops->readLines(instance, height, &first, static_cast<int32_t>(rowBytes)) == height;
    }
    ops->close(instance);
    return ok;
}

// Reads a binary PPM (P6, maxval 255) as RGB bytes; false when it is not one.
bool readPpm(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bytes = testhost::readFileBytes(path);
    size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') pos++;
            } else if (std::isspace(bytes[pos])) {
                pos++;
            } else {
                break;
            }
        }
        std::string t;
        while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
        return t;
    };
    if (token() != "P6") return false;
    width = static_cast<uint32_t>(std::strtoul(token().c_str(), nullptr, 10));
    height = static_cast<uint32_t>(std::strtoul(token().c_str(), nullptr, 10));
    if (token() != "255") return false;
    pos++;
    size_t need = size_t{width} * height * 3;
    if (bytes.size() - pos < need) return false;
    rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
    return true;
}

// Compares decoded host rows, taken through the palette where there is one, with RGB pixels.
// Returns the number of pixels that differ.
uint64_t countMismatches(const testhost::DecodedImage& img, const std::vector<uint8_t>& rgb) {
    const uint32_t width = img.info.width;
    const bool trueColour = img.info.bitDepth == 24;
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < img.desc.height; y++) {
        const uint8_t* row = img.pixels.data() + size_t{y} * img.rowBytes;
        const uint8_t* want = rgb.data() + size_t{y} * width * 3;
        for (uint32_t x = 0; x < width; x++) {
            uint8_t r, g, b;
            if (trueColour) {
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
            } else if (img.info.hasPalette) {
                const PaletteEntry& e = img.info.palette[row[x]];
                r = e.red;
                g = e.green;
                b = e.blue;
            } else {
                r = g = b = row[x];
            }
            if (r != want[3 * x] || g != want[3 * x + 1] || b != want[3 * x + 2]) wrong++;
        }
    }
    return wrong;
}

// A file's coded scanline, every plane (bytes), and its scanlines (count), from its header.
struct Scanlines {
    uint32_t bytes = 0, count = 0;
};

Scanlines scanlinesOf(const std::vector<uint8_t>& pcx) {
    if (pcx.size() < pcx::kHeaderSize) return {};
    uint8_t raw[pcx::kHeaderSize];
    std::memcpy(raw, pcx.data(), sizeof raw);
    const pcx::Header h = pcx::parseHeader(raw);
    const int32_t height = pcx::headerHeight(h);
    return {uint32_t{h.nPlanes} * h.bytesPerLine, height > 0 ? static_cast<uint32_t>(height) : 0};
}

// The codes of a file's image data, walked from the header to the last scanline: what the run
// expander's cost is counted in. A literal is one byte; a run is a count byte (0xC0 + n) and its
// value. Runs of 3 or more are "long" (they need a store of their own in the vector expanders).
struct CodeCounts {
    uint64_t literals = 0, runs0 = 0, runs1 = 0, runs2 = 0, longRuns = 0, longRunBytes = 0;
};

CodeCounts countCodes(const std::vector<uint8_t>& pcx) {
    CodeCounts c;
    const Scanlines lines = scanlinesOf(pcx);
    const uint64_t want = uint64_t{lines.count} * lines.bytes;
    uint64_t produced = 0;
    for (size_t pos = 128; pos < pcx.size() && produced < want;) {
        const uint8_t b = pcx[pos];
        if (b < 0xC0) {
            c.literals++;
            produced++;
            pos++;
            continue;
        }
        const uint32_t n = b & 0x3Fu;
        if (n == 0) c.runs0++;
        if (n == 1) c.runs1++;
        if (n == 2) c.runs2++;
        if (n >= 3) {
            c.longRuns++;
            c.longRunBytes += n;
        }
        produced += n;
        pos += 2;
    }
    return c;
}

int timeDecode(testhost::Library& lib, const std::string& path, int runs, const std::string& refPath) {
    bool ok = false;
    std::vector<uint8_t> bytes = testhost::readFileBytes(path, &ok);
    if (!ok) return fail("cannot read", path);
    std::string layout = diskLayout(bytes);
    const CodeCounts codes = countCodes(bytes);
    testhost::MemoryStream in(std::move(bytes));

    testhost::DecodedImage img;
    if (!testhost::decodeImage(lib, in.host(), img)) return fail("the plug-in refused", path);
    std::string check = "none";
    if (!refPath.empty()) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        if (!readPpm(refPath, w, h, rgb)) return fail("not a binary PPM", refPath);
        if (w != img.info.width || h != img.desc.height) {
            check = "size-mismatch";
        } else {
            uint64_t wrong = countMismatches(img, rgb);
            check = wrong == 0 ? "match" : "mismatch:" + std::to_string(wrong);
        }
    }

    const uint32_t height = img.desc.height;
    std::vector<uint8_t> pixels(img.pixels.size(), 0);
    if (lib.resetStats) lib.resetStats();
    if (!decodeInto(lib, in, pixels, img.rowBytes, height)) return fail("decode failed", path);
    const uint64_t heapPeak = lib.heapStats().peakBytes;
    if (pixels != img.pixels) return fail("two decodes differ", path);

    std::vector<double> seconds;
    for (int r = 0; r < runs; r++) {
        auto start = Clock::now();
        decodeInto(lib, in, pixels, img.rowBytes, height);
        seconds.push_back(secondsSince(start));
    }
    const uint64_t outBytes = uint64_t{img.info.width} * height * (img.info.bitDepth == 24 ? 3 : 1);
    std::printf("{\"op\":\"decode\",\"file\":\"%s\",\"layout\":\"%s\",\"width\":%u,\"height\":%u,"
                "\"outBytes\":%llu,\"heapPeak\":%llu,\"codes\":{\"literals\":%llu,\"runs0\":%llu,\"runs1\":%llu,"
                "\"runs2\":%llu,\"longRuns\":%llu,\"longRunBytes\":%llu},\"check\":\"%s\",\"seconds\":%s}\n",
                path.c_str(), layout.c_str(), img.info.width, height,
                static_cast<unsigned long long>(outBytes), static_cast<unsigned long long>(heapPeak),
                static_cast<unsigned long long>(codes.literals), static_cast<unsigned long long>(codes.runs0),
                static_cast<unsigned long long>(codes.runs1), static_cast<unsigned long long>(codes.runs2),
                static_cast<unsigned long long>(codes.longRuns), static_cast<unsigned long long>(codes.longRunBytes),
                check.c_str(), secondsJson(seconds).c_str());
    return 0;
}

// The parts of a decode, each alone. The copies are what the host's memory stream does for the
// plug-in's reads (8192 bytes each, into one block). The expansion is the table an instance takes
// here (the one $QIVPCX_KERNELS gave the library, else this processor's best), scanline by scanline over the file's codes
// as the reader hands them over, into one scanline: the decode without its stores to the image.
int timeParts(testhost::Library& lib, const std::string& path, int runs) {
    bool ok = false;
    std::vector<uint8_t> bytes = testhost::readFileBytes(path, &ok);
    if (!ok || bytes.size() < 128) return fail("cannot read", path);
    const pcx::Kernels* table = lib.kernels() ? lib.kernels() : &pcx::chooseKernels(pcx::detectCpuFeatures());
    const Scanlines lines = scanlinesOf(bytes);
    const uint32_t height = lines.count, lineLen = lines.bytes;
    constexpr size_t kBlock = 8192;
    std::vector<uint8_t> block(kBlock), line(lineLen + 64);
    testhost::MemoryStream in(bytes);
    testhost::DecodedImage img;
    if (!testhost::decodeImage(lib, in.host(), img)) return fail("the plug-in refused", path);
    std::vector<uint8_t> pixels(img.pixels.size(), 0);

    std::vector<double> copies, expansions, decodes;
    unsigned sink = 0;
    for (int r = 0; r < runs; r++) {
        auto start = Clock::now();
        for (size_t pos = 0; pos < bytes.size(); pos += kBlock) {
            std::memcpy(block.data(), bytes.data() + pos, std::min(kBlock, bytes.size() - pos));
            __asm__ volatile("" : : "r"(block.data()) : "memory");
        }
        copies.push_back(secondsSince(start));
        sink += block[static_cast<size_t>(r) % kBlock];

        start = Clock::now();
        size_t pos = 128;
        for (uint32_t y = 0; y < height && pos < bytes.size(); y++) {
            pcx::ExpandState state;
            while (state.produced < lineLen && pos < bytes.size())
                pos += table->expandCodes(line.data(), lineLen, state, bytes.data() + pos,
                                          std::min(kBlock, bytes.size() - pos));
        }
        expansions.push_back(secondsSince(start));
        sink += line[static_cast<size_t>(r) % lineLen];

        start = Clock::now();
        decodeInto(lib, in, pixels, img.rowBytes, img.desc.height);
        decodes.push_back(secondsSince(start));
    }
    std::printf("{\"op\":\"parts\",\"file\":\"%s\",\"table\":\"%s\",\"fileBytes\":%zu,\"sink\":%u,"
                "\"streamCopies\":%s,\"expansionIntoOneLine\":%s,\"decode\":%s}\n",
                path.c_str(), table->name, bytes.size(), sink, secondsJson(copies).c_str(),
                secondsJson(expansions).c_str(), secondsJson(decodes).c_str());
    return 0;
}

// Two builds of the plug-in decoding the same file alternately; both must give the same pixels.
int compareDecode(const std::string& path, int runs, const std::string& pluginA, const std::string& pluginB) {
    std::string error;
    std::unique_ptr<testhost::Library> libs[2] = {testhost::Library::load(pluginA, "", &error), nullptr};
    if (!libs[0]) return fail("cannot load the plug-in", pluginA + ": " + error);
    libs[1] = testhost::Library::load(pluginB, "", &error);
    if (!libs[1]) return fail("cannot load the plug-in", pluginB + ": " + error);
    bool ok = false;
    testhost::MemoryStream in(testhost::readFileBytes(path, &ok));
    if (!ok) return fail("cannot read", path);
    testhost::DecodedImage img;
    if (!testhost::decodeImage(*libs[0], in.host(), img)) return fail("the plug-in refused", path);
    std::vector<uint8_t> pixels(img.pixels.size(), 0);
    if (!decodeInto(*libs[1], in, pixels, img.rowBytes, img.desc.height) || pixels != img.pixels)
        return fail("the two builds decode differently", path);
    std::vector<double> seconds[2];
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < 2; k++) {
            auto start = Clock::now();
            decodeInto(*libs[k], in, pixels, img.rowBytes, img.desc.height);
            seconds[k].push_back(secondsSince(start));
        }
    std::printf("{\"op\":\"compare\",\"file\":\"%s\",\"a\":\"%s\",\"b\":\"%s\",\"secondsA\":%s,\"secondsB\":%s}\n",
                path.c_str(), pluginA.c_str(), pluginB.c_str(), secondsJson(seconds[0]).c_str(),
                secondsJson(seconds[1]).c_str());
    return 0;
}

// The description a host gives the writer for an image the reader delivered.
SourceDesc sourceFor(const ImageInfo& info) {
    SourceDesc desc{};
    desc.colorType = info.colorType;
    desc.bitsPerPixel = info.bitDepth;
    desc.hasPalette = info.hasPalette;
    desc.paletteCount = info.paletteCount;
    desc.paletteWord = info.paletteWord;
    std::memcpy(desc.palette, info.palette, sizeof desc.palette);
    desc.width = info.width;
    desc.height = info.height;
    return desc;
}

bool encodeFrom(testhost::Library& lib, testhost::MemoryStream& out, const SourceDesc& desc,
                const testhost::DecodedImage& img) {
    out.host()->seek(out.host(), 0, SeekFromStart);
    PlugStruct* instance = lib.getPlugStruct(out.host(), PlugModeWrite, FormatIdPcx);
    if (!instance) return false;
    const PlugOps* ops = plugOps(instance);
    WriteLayout layout{};
    bool ok = ops->beginWrite(instance, &desc, &layout) != 0;
    if (ok) {
        const uint8_t* first = img.pixels.data();
        ok = ops->writeLines(instance, img.desc.height, &first, static_cast<int32_t>(img.rowBytes)) ==
             img.desc.height;
    }
    ops->close(instance);
    return ok;
}

int timeEncode(testhost::Library& lib, const std::string& path, int runs) {
    bool ok = false;
    std::vector<uint8_t> bytes = testhost::readFileBytes(path, &ok);
    if (!ok) return fail("cannot read", path);
    testhost::MemoryStream in(std::move(bytes));
    testhost::DecodedImage img;
    if (!testhost::decodeImage(lib, in.host(), img)) return fail("the plug-in refused", path);
    const SourceDesc desc = sourceFor(img.info);

    testhost::MemoryStream out;
    if (lib.resetStats) lib.resetStats();
    if (!encodeFrom(lib, out, desc, img)) return fail("encode failed", path);
    const uint64_t heapPeak = lib.heapStats().peakBytes;
    const size_t encodedBytes = out.position();

    // Read back what we wrote: the same pixels must come out.
    std::vector<uint8_t> written(out.data().begin(), out.data().begin() + static_cast<std::ptrdiff_t>(encodedBytes));
    std::string layout = diskLayout(written);
    testhost::MemoryStream back(written);
    testhost::DecodedImage again;
    std::string check = "roundtrip";
    if (!testhost::decodeImage(lib, back.host(), again)) {
        check = "unreadable";
    } else {
        const uint32_t width = img.info.width;
        const size_t pixelBytes = size_t{width} * (img.info.bitDepth == 24 ? 3 : 1);
        for (uint32_t y = 0; y < img.desc.height && check == "roundtrip"; y++)
            if (std::memcmp(img.pixels.data() + size_t{y} * img.rowBytes,
                            again.pixels.data() + size_t{y} * again.rowBytes, pixelBytes) != 0)
                check = "differs-at-row-" + std::to_string(y);
    }

    std::vector<double> seconds;
    for (int r = 0; r < runs; r++) {
        auto start = Clock::now();
        encodeFrom(lib, out, desc, img);
        seconds.push_back(secondsSince(start));
    }
    const uint64_t inBytes = uint64_t{img.info.width} * img.desc.height * (img.info.bitDepth == 24 ? 3 : 1);
    std::printf("{\"op\":\"encode\",\"file\":\"%s\",\"layout\":\"%s\",\"width\":%u,\"height\":%u,"
                "\"inBytes\":%llu,\"encodedBytes\":%zu,\"heapPeak\":%llu,\"check\":\"%s\",\"seconds\":%s}\n",
                path.c_str(), layout.c_str(), img.info.width, img.desc.height,
                static_cast<unsigned long long>(inBytes), encodedBytes,
                static_cast<unsigned long long>(heapPeak), check.c_str(), secondsJson(seconds).c_str());
    return 0;
}

// The core's clock while it runs, in Hz: a chain of dependent adds, one a cycle on every core we
// run on, with nothing else in the loop's path. There are no cycle counters in a virtual machine,
// so this turns the timed figures into cycles. Timed five times, the median kept, as a virtual
// machine's clock can step or the core be taken away during one of them.
double measureClock() {
    constexpr uint64_t kSteps = 200'000'000;
    std::vector<double> hz;
    for (int r = 0; r < 5; r++) {
        uint64_t x = 0;
        const auto start = Clock::now();
        for (uint64_t i = 0; i < kSteps; i += 8) {
#define QIVPCX_STEP                 \
    x += 1;                         \
    __asm__ volatile("" : "+r"(x));
            QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP QIVPCX_STEP
#undef QIVPCX_STEP
        }
        const double s = secondsSince(start);
        if (x != kSteps) return 0;
        hz.push_back(static_cast<double>(kSteps) / s);
    }
    std::sort(hz.begin(), hz.end());
    return hz[hz.size() / 2];
}

// Every byte of [p, p + bytes) written once by ordinary stores, 64 bytes at a time from p (the
// start is 64-byte aligned): the instructions a codec writes an image with. memset may use a
// string store, which can write whole cache lines without reading them first; ordinary stores
// read each line before writing it unless it is already in the cache. The value changes a store
// (hidden from the compiler), so the loop is not turned into a memset.
#if defined(__x86_64__)
__attribute__((target("avx512f"))) void storeLoop64(uint8_t* p, size_t bytes, uint8_t value) {
    __m512i v = _mm512_set1_epi8(static_cast<char>(value));
    for (size_t i = 0; i + 64 <= bytes; i += 64) {
        _mm512_storeu_si512(p + i, v);
        __asm__("" : "+v"(v));
    }
}
#endif

void storeLoop16(uint8_t* p, size_t bytes, uint8_t value) {
    uint64_t word = 0x0101010101010101ull * value;
    for (size_t i = 0; i + 16 <= bytes; i += 16) {
        std::memcpy(p + i, &word, 8);
        std::memcpy(p + i + 8, &word, 8);
        __asm__("" : "+r"(word));
    }
}

// 64-byte stores where the plug-in would take its AVX-512 table (whose expander writes them), else
// 8-byte stores two to a step, which the compiler may pair into 16-byte ones.
void storeEachByteOnce(uint8_t* p, size_t bytes, uint8_t value) {
#if defined(__x86_64__)
    if (pcx::processorFeatures().avx512) return storeLoop64(p, bytes, value);
#endif
    storeLoop16(p, bytes, value);
}

int timeBandwidth(size_t bytes, int runs) {
    // 64-byte aligned, as an image's rows start in a host's buffer.
    std::vector<uint8_t> a(bytes + 64, 1), b(bytes, 2);
    uint8_t* const image = a.data() + (64 - reinterpret_cast<uintptr_t>(a.data()) % 64) % 64;
    std::vector<double> set, copy, store;
    unsigned sink = 0;
    for (int r = 0; r < runs + 1; r++) {
        auto start = Clock::now();
        std::memset(image, r & 0xFF, bytes);
        double s = secondsSince(start);
        sink += image[static_cast<size_t>(r) % bytes];
        start = Clock::now();
        std::memcpy(b.data(), image, bytes);
        double c = secondsSince(start);
        sink += b[static_cast<size_t>(r * 7) % bytes];
        start = Clock::now();
        storeEachByteOnce(image, bytes, static_cast<uint8_t>(r + 1));
        double o = secondsSince(start);
        sink += image[static_cast<size_t>(r * 13) % bytes];
        if (r == 0) continue;  // the first pass warms caches and page tables
        set.push_back(s);
        copy.push_back(c);
        store.push_back(o);
    }
    std::printf("{\"op\":\"bandwidth\",\"bytes\":%zu,\"sink\":%u,\"clockHz\":%.0f,\"memset\":%s,\"memcpy\":%s,"
                "\"stores\":%s}\n",
                bytes, sink, measureClock(), secondsJson(set).c_str(), secondsJson(copy).c_str(),
                secondsJson(store).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: qivPcxFileTiming decode FILE [RUNS] [REF.ppm]\n"
                     "       qivPcxFileTiming encode FILE [RUNS]\n"
                     "       qivPcxFileTiming bandwidth BYTES [RUNS]\n"
                     "       qivPcxFileTiming parts FILE [RUNS]\n"
                     "       qivPcxFileTiming compare FILE RUNS A.fll B.fll\n");
        return 2;
    }
    const std::string op = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    if (op == "bandwidth") return timeBandwidth(std::strtoull(argv[2], nullptr, 10), runs);
    if (op == "compare") {
        if (argc < 6) return fail("compare needs", "FILE RUNS A.fll B.fll");
        return compareDecode(argv[2], runs, argv[4], argv[5]);
    }

    std::string error;
    auto lib = testhost::Library::load(testhost::defaultPluginPath(), "", &error);
    if (!lib) return fail("cannot load the plug-in", error);
    if (op == "decode") return timeDecode(*lib, argv[2], runs, argc > 4 ? argv[4] : "");
    if (op == "encode") return timeEncode(*lib, argv[2], runs);
    if (op == "parts") return timeParts(*lib, argv[2], runs);
    return fail("unknown operation", op);
}
