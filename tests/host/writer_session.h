// What the writer tests share: a host image (its SourceDesc and rows), written through a writing
// instance of the loaded plug-in into a recording stream, with every stream call kept so a test
// can see the header, each scanline's single write and the trailer one by one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testhost/testhost.h"

namespace writertest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlueGreenRed = 3;  // bytes of one true-colour pixel

// The layouts the writer picks: bits per pixel and palette count are all that choose them.
enum class Layout { TrueColour, Mono, Colours16, Indexed256, Grey256 };

inline const char* layoutName(Layout l) {
    switch (l) {
        case Layout::TrueColour: return "truecolour";
        case Layout::Mono: return "mono";
        case Layout::Colours16: return "colours16";
        case Layout::Indexed256: return "indexed256";
        case Layout::Grey256: return "grey256";
    }
    return "?";
}

inline PaletteEntry bgr(uint8_t blue, uint8_t green, uint8_t red) { return PaletteEntry{blue, green, red, 0}; }

// A host image to write: its description and its rows, rowBytes apart.
struct HostImage {
    SourceDesc desc{};
    uint32_t rowBytes = 0;
    Bytes pixels;
};

// A description of the layout with an empty picture: palettes are left to the test (entries 0).
inline HostImage blankImage(Layout layout, uint32_t width, uint32_t height) {
    HostImage image;
    SourceDesc& d = image.desc;
    d.width = width;
    d.height = height;
    d.bitsPerPixel = layout == Layout::TrueColour ? 24 : 8;
    d.colorType = layout == Layout::TrueColour ? ColorRgb : layout == Layout::Grey256 ? ColorGray : ColorIndexed;
    d.paletteCount = layout == Layout::Mono ? 2 : layout == Layout::Colours16 ? 16 : layout == Layout::Indexed256 ? 256 : 0;
    d.hasPalette = d.paletteCount != 0 ? 1 : 0;
    image.rowBytes = width * (layout == Layout::TrueColour ? kBlueGreenRed : 1);
    image.pixels.assign(size_t{image.rowBytes} * height, 0);
    return image;
}

// What one write produced.
struct Written {
    int32_t begun = 0;
    WriteLayout layout{};
    uint32_t linesAnswered = 0;              // WriteLines' results, summed
    Bytes file;                              // everything the stream received
    std::vector<testhost::StreamCall> calls;  // every stream call, in order
    std::vector<Bytes> writes;               // the bytes of each write call, in order
};

// A stream that keeps each write call's bytes apart as well as the whole file.
class RecordingStream : public testhost::FaultyStream {
public:
    RecordingStream() : FaultyStream({}, testhost::FaultPlan{}) {}
    std::vector<Bytes> writes;

protected:
    int32_t onWrite(const void* buf, int32_t count) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        writes.emplace_back(p, p + (count > 0 ? count : 0));
        return FaultyStream::onWrite(buf, count);
    }
};

struct WriteOptions {
    uint32_t batch = 0;      // rows per WriteLines call; 0 = all in one call
    bool bottomUp = false;   // rows passed from the last in memory with a negative stride
    bool writeRows = true;   // false: begin and close only
    bool setResolution = false;
    uint32_t xResolution = 0, yResolution = 0;
};

// Creates a writing instance, sets the resolution when asked, begins, writes every row of the
// image and closes. When BeginWrite refuses, no row is written and the instance is closed.
inline Written writeImage(const HostImage& image, const WriteOptions& options = {}) {
    testhost::Library& lib = testhost::sharedLibrary();
    RecordingStream stream;
    Written out;
    testhost::fillSentinel(out.layout);
    PlugStruct* instance = lib.getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    if (!instance) {
        ADD_FAILURE() << "no writing instance";
        return out;
    }
    const PlugOps* ops = plugOps(instance);
    if (options.setResolution) {
        ops->setProperty(instance, PropertyXResolution, &options.xResolution, nullptr);
        ops->setProperty(instance, PropertyYResolution, &options.yResolution, nullptr);
    }
    out.begun = ops->beginWrite(instance, &image.desc, &out.layout);
    const uint32_t height = image.desc.height;
    if (out.begun == 1 && options.writeRows && height > 0) {
        const uint32_t batch = options.batch ? options.batch : height;
        const auto stride = static_cast<int32_t>(options.bottomUp ? -int64_t{image.rowBytes} : image.rowBytes);
        for (uint32_t y = 0; y < height;) {
            const uint32_t n = std::min(batch, height - y);
            // Bottom-up: the rows lie last-first in memory, so the top row of the batch is the highest address.
            const size_t memoryRow = options.bottomUp ? height - 1 - y : y;
            const uint8_t* first = image.pixels.data() + memoryRow * image.rowBytes;
            out.linesAnswered += ops->writeLines(instance, n, &first, stride);
            y += n;
        }
    }
    ops->close(instance);
    out.file = stream.data();
    out.calls = stream.calls();
    out.writes = stream.writes;
    return out;
}

// The same pixels stored bottom row first, so a writer given a negative stride sees the same picture.
inline HostImage flippedRows(const HostImage& image) {
    HostImage flipped = image;
    const uint32_t h = image.desc.height;
    for (uint32_t y = 0; y < h; y++)
        std::copy_n(image.pixels.begin() + size_t{y} * image.rowBytes, image.rowBytes,
                    flipped.pixels.begin() + size_t{h - 1 - y} * image.rowBytes);
    return flipped;
}

}  // namespace writertest
