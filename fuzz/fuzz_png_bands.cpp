// Fuzz target: pcxtool's PNG writer (tool/png_io.h's PngRowWriter over tool/png_deflate_bands.h),
// on pictures the input chooses.
//  - Every colour type the writer writes (palette of 2, 4, 16 or 256 entries, so 1, 2, 4 or 8
//    bits an index; grey; RGB; RGBA), any width and height, any level, rows given in pieces of
//    any size, on 1 to 4 threads.
//  - The file is the same on one thread as on several; every chunk's CRC matches; the image data
//    is one zlib stream whose Adler-32 zlib finds right, of exactly the rows' filtered size; read
//    back by libspng (decodePng) it gives the picture's indices and palette, grey levels or colours
//    (RGBA without its alpha, which the reader drops).
//
// Input: the last 6 bytes choose kind, width (2 bytes), level, threads and rows a piece; the
// bytes before them are the pixels, repeated to fill at least one row (indices masked to the
// palette), at most 64 rows tall (bands are 256 KiB, so wide rows meet several).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool/formats/png_io.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

uint32_t bigEndian(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Kind {
    pcxtool::PixelKind pixels;
    uint32_t colours;  // palette entries, 0 for none
    uint32_t bits;     // bits a sample in the PNG
};
constexpr Kind kKinds[] = {
    {.pixels = pcxtool::PixelKind::Indexed, .colours = 2, .bits = 1},
    {.pixels = pcxtool::PixelKind::Indexed, .colours = 4, .bits = 2},
    {.pixels = pcxtool::PixelKind::Indexed, .colours = 16, .bits = 4},
    {.pixels = pcxtool::PixelKind::Indexed, .colours = 256, .bits = 8},
    {.pixels = pcxtool::PixelKind::Gray, .colours = 0, .bits = 8},
    {.pixels = pcxtool::PixelKind::Rgb, .colours = 0, .bits = 8},
    {.pixels = pcxtool::PixelKind::Rgba, .colours = 0, .bits = 8},
};
constexpr size_t kOptionBytes = 6;
constexpr uint32_t kMostRows = 64;

std::vector<uint8_t> written(const pcxtool::Picture& p, int level, unsigned threads, uint32_t piece) {
    std::vector<uint8_t> out;
    pcxtool::PngRowWriter writer(p, [&out](const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); },
                                 {.level = level, .threads = threads});
    for (uint32_t y = 0; y < p.height; y += piece) writer.rows(p.row(y), std::min(piece, p.height - y));
    return out;
}

// The chunks' CRCs, and the image data inflated by zlib with its own Adler-32 check.
void checkFile(const std::vector<uint8_t>& png, const pcxtool::Picture& p, const Kind& kind) {
    std::vector<uint8_t> data;
    size_t at = 8;
    bool ended = false;
    while (at + 12 <= png.size()) {
        const uint32_t n = bigEndian(&png[at]);
        if (n > png.size() - at - 12) fail("a chunk past the end of the file");
        if (crc32(0, &png[at + 4], n + 4) != bigEndian(&png[at + 8 + n])) fail("a chunk's CRC");
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) data.insert(data.end(), &png[at + 8], &png[at + 8 + n]);
        ended = std::memcmp(&png[at + 4], "IEND", 4) == 0;
        at += 12 + n;
    }
    if (!ended || at != png.size()) fail("the file does not end with IEND");
    const size_t rowBytes = (size_t{p.width} * p.channels() * kind.bits + 7) / 8 + 1;
    std::vector<uint8_t> inflated(rowBytes * p.height + 1);
    uLongf size = inflated.size();
    if (uncompress(inflated.data(), &size, data.data(), data.size()) != Z_OK) fail("zlib refuses the image data");
    if (size != rowBytes * p.height) fail("image data of another size than the rows");
}

void checkPixels(const std::vector<uint8_t>& png, const pcxtool::Picture& p) {
    pcxtool::Warnings warnings;
    const pcxtool::Picture back = pcxtool::decodePng(png, warnings);
    if (back.width != p.width || back.height != p.height) fail("another size read back");
    const bool alpha = p.kind == pcxtool::PixelKind::Rgba;
    if (back.kind != (alpha ? pcxtool::PixelKind::Rgb : p.kind)) fail("another kind read back");
    if (back.palette != p.palette) fail("another palette read back");
    const size_t step = p.channels(), kept = back.channels();
    for (size_t i = 0, n = size_t{p.width} * p.height; i < n; i++)
        if (std::memcmp(p.pixels + i * step, back.pixels + i * kept, kept) != 0) fail("other pixels read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < kOptionBytes + 1) return 0;
    const uint8_t* options = input + size - kOptionBytes;
    const size_t pixelsGiven = size - kOptionBytes;
    const Kind& kind = kKinds[options[0] % std::size(kKinds)];
    pcxtool::Picture p;
    p.kind = kind.pixels;
    p.width = 1 + (uint32_t{options[1]} | uint32_t{options[2]} << 8) % 20000;
    const int level = options[3] % 10;
    const unsigned threads = 1 + options[4] % 4;
    const size_t rowBytes = p.rowBytes();
    p.height = static_cast<uint32_t>(std::clamp<size_t>(pixelsGiven / rowBytes, 1, kMostRows));
    const uint32_t piece = 1 + options[5] % p.height;
    for (uint32_t k = 0; k < kind.colours; k++)
        p.palette.push_back({static_cast<uint8_t>(k * 7), static_cast<uint8_t>(k * 13 + 1), static_cast<uint8_t>(255 - k)});
    std::vector<uint8_t> pixels(rowBytes * p.height);
    for (size_t i = 0; i < pixels.size(); i++) {
        const uint8_t v = input[i % pixelsGiven];
        pixels[i] = kind.colours ? static_cast<uint8_t>(v & (kind.colours - 1)) : v;
    }
    p.borrow(pixels.data());

    const std::vector<uint8_t> png = written(p, level, threads, piece);
    if (threads > 1 && written(p, level, 1, p.height) != png) fail("the file depends on the threads or the pieces");
    checkFile(png, p, kind);
    checkPixels(png, p);
    return 0;
}
