// Small images of every layout the reader opens and the writer produces, shared by the tests that
// drive the plug-in through faults, bounded-work checks and many threads.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/pcx_builder.h"
#include "testhost/testhost.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// ---- Files to read -------------------------------------------------------------------------

struct ReadLayout {
    const char* name;
    uint8_t bitsPerPlane;
    uint8_t planes;
    bool trailer;  // 8 bits in 1 plane: the file ends with the 256-colour palette
};

inline constexpr ReadLayout kReadLayouts[] = {
    {"mono", 1, 1, false},       {"colours16", 4, 1, false}, {"planar16", 1, 4, false},
    {"indexed256", 8, 1, true}, {"truecolour", 8, 3, false},
};

// Codes a plane the way encoders do: a run of equal bytes (up to 63) as a count, a lone byte
// below 0xC0 as itself.
inline void codePlane(const uint8_t* plane, size_t len, Bytes& out) {
    for (size_t i = 0; i < len;) {
        size_t run = 1;
        while (i + run < len && run < 63 && plane[i + run] == plane[i]) run++;
        if (run > 1 || plane[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(plane[i]);
        i += run;
    }
}

// A width x height file of the layout: runs of three equal bytes mixed with values of 0xC0 and
// above, so run codes and escaped literals both occur, and a colour trailer where there is one.
inline Bytes smallFile(const ReadLayout& layout, uint32_t width = 13, uint32_t height = 5) {
    pcx::Header h = testsupport::makeHeader(layout.bitsPerPlane, layout.planes, width, height);
    h.hDpi = 72;
    h.vDpi = 96;
    for (size_t i = 0; i < pcx::kColormapBytes; i++) h.colormap[i] = static_cast<uint8_t>(i * 5);
    Bytes body;
    Bytes plane(h.bytesPerLine);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t k = 0; k < layout.planes; k++) {
            for (size_t i = 0; i < plane.size(); i++)
                plane[i] = static_cast<uint8_t>((i / 3) * 37 + y * 11 + k * 71);
            codePlane(plane.data(), plane.size(), body);
        }
    Bytes file = testsupport::pcxFile(h, body);
    if (layout.trailer) testsupport::appendTrailer(file, testsupport::colourRgb());
    return file;
}

// ---- Images to write -----------------------------------------------------------------------

struct WriteCase {
    const char* name;
    uint32_t bitsPerPixel;  // 24: true colour; 8: palette indices
    uint32_t paletteCount;  // 2, 16, 256 choose the monochrome, 16- and 256-colour layouts
};

inline constexpr WriteCase kWriteCases[] = {
    {"truecolour", 24, 0},
    {"mono", 8, 2},
    {"colours16", 8, 16},
    {"indexed256", 8, 256},
};

inline SourceDesc sourceFor(const WriteCase& c, uint32_t width, uint32_t height) {
    SourceDesc d{};
    d.colorType = c.bitsPerPixel == 24 ? ColorRgb : ColorIndexed;
    d.bitsPerPixel = c.bitsPerPixel;
    d.hasPalette = c.paletteCount != 0 ? 1 : 0;
    d.paletteCount = c.paletteCount;
    for (uint32_t k = 0; k < c.paletteCount; k++)
        d.palette[k] = PaletteEntry{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                                    static_cast<uint8_t>(k * 3), 0};
    d.width = width;
    d.height = height;
    return d;
}

inline uint32_t sourceRowBytes(const WriteCase& c, uint32_t width) {
    return width * (c.bitsPerPixel == 24 ? 3 : 1);
}

// Pixels within what the case allows: indices below the palette count, any byte for true colour.
inline Bytes sourcePixels(const WriteCase& c, uint32_t width, uint32_t height) {
    Bytes pixels(size_t{sourceRowBytes(c, width)} * height);
    for (size_t i = 0; i < pixels.size(); i++) {
        uint32_t v = static_cast<uint32_t>((i / 2) * 29 + i % 7);
        pixels[i] = static_cast<uint8_t>(c.paletteCount ? v % c.paletteCount : v);
    }
    return pixels;
}

// Begins, writes every row in one call and closes. False when creation or BeginWrite failed
// (the instance is closed either way).
inline bool writeWhole(testhost::Library& lib, HostStream* stream, const WriteCase& c, uint32_t width,
                       uint32_t height) {
    PlugStruct* instance = lib.getPlugStruct(stream, PlugModeWrite, FormatIdPcx);
    if (!instance) return false;
    const PlugOps* ops = plugOps(instance);
    SourceDesc desc = sourceFor(c, width, height);
    WriteLayout layout{};
    bool begun = ops->beginWrite(instance, &desc, &layout) == 1;
    if (begun) {
        Bytes pixels = sourcePixels(c, width, height);
        const uint8_t* first = pixels.data();
        ops->writeLines(instance, height, &first, static_cast<int32_t>(sourceRowBytes(c, width)));
    }
    ops->close(instance);
    return begun;
}

// Disarms injected heap failures when a test ends, however it ends.
struct HeapFailureReset {
    testhost::Library& lib;
    ~HeapFailureReset() {
        lib.failAlloc(0);
        lib.failLock(0);
    }
};

}  // namespace fixtures
