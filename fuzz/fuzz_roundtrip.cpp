// Fuzz target: the writer's round trip. An input-chosen SourceDesc (bits per pixel, palette
// count and entries, whether the palette is given, colour type, width and height 1 .. 256,
// resolution) and pixels within the values hosts pass are written through BeginWrite, WriteLines
// in input-chosen batches and Close, then read back through the reader over a stream with
// input-chosen read sizes. What must come back:
//  - true colour: the same bytes;
//  - 16 colours: the same indices, and the 16 palette entries given;
//  - 256 colours: the same indices (and a pad byte of 0 for odd widths), and every index showing
//    the colour it had: the host's palette when one was given, else the grey ramp;
//  - monochrome: the picture, with stored 0 being the entry with the smaller blue byte (entry 0
//    on a tie), which the reader reports as 0 (black) and 1 (white).
// Any difference aborts; so does a heap block left after Close.
#include <algorithm>

#include "fuzz/fuzz_host.h"

namespace {

using namespace fuzzhost;

constexpr uint32_t kBitsChoices[8] = {24, 8, 1, 4, 32, 0, 16, 23};
constexpr uint32_t kCountChoices[16] = {2, 16, 0, 1, 3, 15, 17, 200, 255, 256, 257, 65538, 0xFFFFFFFF, 2, 16, 0};

enum class Layout { TrueColour, Monochrome, Colours16, Colours256 };

// Takes bytes from the front of the input; 0 once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
};

Layout layoutFor(const SourceDesc& d) {
    if (d.bitsPerPixel == 24) return Layout::TrueColour;
    if (d.paletteCount == 2) return Layout::Monochrome;
    if (d.paletteCount == 16) return Layout::Colours16;
    return Layout::Colours256;
}

bool sameColour(const PaletteEntry& a, const PaletteEntry& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
PaletteEntry grey(uint32_t k) {
    auto v = static_cast<uint8_t>(k);
    return PaletteEntry{v, v, v, 0};
}

struct Picture {
    SourceDesc desc{};
    uint32_t xRes = 0, yRes = 0;
    bool setResolution = false;
    uint8_t writeBatches[2] = {0, 0};
    uint8_t readBatches[2] = {0, 0};
    uint8_t gap = 1;
    bool upward = false;
    ReadPlan plan;
    uint8_t writeKernels = 0, readKernels = 0;
    std::vector<uint8_t> pixels;  // height rows of width pixels, as the host passes them
    size_t hostRowBytes = 0;
};

Picture makePicture(Input& in) {
    Picture p;
    uint8_t shape = in.byte();
    p.desc.bitsPerPixel = kBitsChoices[shape & 7];
    p.desc.paletteCount = kCountChoices[(shape >> 3) & 15];
    p.desc.hasPalette = shape >> 7;
    p.desc.colorType = in.u32();
    p.desc.paletteWord = in.u32();
    p.desc.width = 1 + in.byte();
    p.desc.height = 1 + in.byte();
    uint8_t flags = in.byte();
    p.setResolution = flags & 1;
    p.upward = flags & 2;
    p.gap = static_cast<uint8_t>((flags >> 2) & 15);  // 0: rows laid end to end
    p.plan.endWithMinusOne = flags & 0x40;
    uint8_t paletteKind = in.byte();
    p.xRes = in.u32();
    p.yRes = in.u32();
    for (auto& b : p.writeBatches) b = in.byte() & 31;
    for (auto& b : p.readBatches) b = in.byte() & 31;
    for (auto& c : p.plan.cuts) c = in.byte() & 15;
    uint8_t kernels = in.byte();
    p.writeKernels = kernels & 15;
    p.readKernels = kernels >> 4;

    // Palette: the two black-and-white orders often, else entries from the input.
    for (uint32_t k = 0; k < PaletteCapacity; k++) {
        PaletteEntry& e = p.desc.palette[k];
        if (paletteKind < 0x40 && k < 2) {
            uint8_t v = (k == 0) == (paletteKind < 0x20) ? 0 : 255;
            e = PaletteEntry{v, v, v, static_cast<uint8_t>(k)};
        } else if (paletteKind < 0x80 || k < 16) {
            e = PaletteEntry{in.byte(), in.byte(), in.byte(), in.byte()};
        } else {
            e = PaletteEntry{static_cast<uint8_t>(k * 3), static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), 7};
        }
    }

    Layout layout = layoutFor(p.desc);
    uint32_t bytesPerPixel = layout == Layout::TrueColour ? 3 : 1;
    uint8_t mask = layout == Layout::Monochrome ? 0x01 : layout == Layout::Colours16 ? 0x0F : 0xFF;
    p.hostRowBytes = size_t{p.desc.width} * bytesPerPixel;
    p.pixels.resize(p.hostRowBytes * p.desc.height);
    // The rest of the input, repeated as needed, masked to the values hosts pass.
    size_t restStart = in.pos, restSize = in.size - in.pos;
    for (size_t i = 0; i < p.pixels.size(); i++)
        p.pixels[i] = restSize ? static_cast<uint8_t>(in.data[restStart + i % restSize] & mask) : 0;
    return p;
}

std::vector<uint8_t> writeFile(const Picture& p) {
    Stream out;
    PlugStruct* w = GetPlugStruct(out.host(), PlugModeWrite, FormatIdPcx);
    require(w != nullptr, "writing instance");
    useKernels(w, p.writeKernels);
    const PlugOps* op = ops(w);
    if (p.setResolution) {
        require(op->setProperty(w, PropertyXResolution, &p.xRes, nullptr) == 1, "x resolution");
        require(op->setProperty(w, PropertyYResolution, &p.yRes, nullptr) == 1, "y resolution");
    }
    auto* desc = static_cast<SourceDesc*>(std::malloc(sizeof(SourceDesc)));
    std::memcpy(desc, &p.desc, sizeof(SourceDesc));
    auto* layout = static_cast<WriteLayout*>(std::malloc(sizeof(WriteLayout)));
    require(op->beginWrite(w, desc, layout) == 1, "BeginWrite");
    std::free(layout);
    std::free(desc);

    uint32_t height = p.desc.height, done = 0;
    for (uint32_t call = 0; done < height; call++) {
        uint32_t batch = p.writeBatches[call % 2];
        uint32_t n = batch == 0 ? height - done : std::min(batch, height - done);
        Rows block(n, p.hostRowBytes, p.gap, p.upward);
        for (uint32_t k = 0; k < n; k++)
            std::memcpy(block.row(k), p.pixels.data() + (done + k) * p.hostRowBytes, p.hostRowBytes);
        const uint8_t* first = block.first();
        require(op->writeLines(w, n, &first, block.stride()) == n, "WriteLines count");
        done += n;
    }
    op->close(w);
    requireHeapEmpty("after closing the writer");
    return out.data;
}

int32_t QIV_CALL recordResolution(uint32_t id, uint32_t, uint32_t* value, void* user) {
    static_cast<uint32_t*>(user)[id == PropertyXResolution ? 0 : 1] = *value;
    return 1;
}

// The colour a 256-colour index shows, by what the reader reported.
PaletteEntry shownColour(const ImageDesc& d, uint32_t index) {
    return d.hasPalette ? d.palette[index] : grey(index);
}

void checkRows(const Picture& p, const ImageDesc& d, uint32_t y, const uint8_t* row) {
    const uint8_t* src = p.pixels.data() + size_t{y} * p.hostRowBytes;
    const uint32_t width = p.desc.width;
    switch (layoutFor(p.desc)) {
        case Layout::TrueColour:
        case Layout::Colours16:
            require(std::memcmp(row, src, p.hostRowBytes) == 0, "pixels differ");
            break;
        case Layout::Colours256:
            require(std::memcmp(row, src, width) == 0, "indices differ");
            if (d.lineBytes > width) require(row[width] == 0, "pad byte of an odd width is not 0");
            break;
        case Layout::Monochrome: {
            bool swapped = p.desc.palette[1].blue < p.desc.palette[0].blue;
            for (uint32_t i = 0; i < width; i++)
                require(row[i] == (swapped ? 1 - src[i] : src[i]), "monochrome picture differs");
            break;
        }
    }
}

void checkDescription(const Picture& p, const ImageDesc& d) {
    require(d.width == p.desc.width && d.height == p.desc.height, "size read back");
    switch (layoutFor(p.desc)) {
        case Layout::TrueColour: require(!d.hasPalette, "true colour with a palette"); break;
        case Layout::Colours16:
            require(d.hasPalette && d.paletteCount == 16, "16-colour palette");
            for (uint32_t k = 0; k < 16; k++) require(sameColour(d.palette[k], p.desc.palette[k]), "16-colour entry");
            break;
        case Layout::Monochrome:
            require(d.hasPalette && d.paletteCount == 2, "monochrome palette");
            require(sameColour(d.palette[0], grey(0)) && sameColour(d.palette[1], grey(255)), "black and white");
            break;
        case Layout::Colours256:
            require(!d.hasPalette || d.paletteCount == 256, "256-colour palette count");
            // A palette count of 0 makes a grey file (PaletteInfo 2): with a palette given, its
            // trailer holds that palette, which the reader may take or leave for the grey ramp.
            if (p.desc.paletteCount == 0 && p.desc.hasPalette && !d.hasPalette) break;
            for (uint32_t k = 0; k < 256; k++) {
                PaletteEntry want = p.desc.hasPalette ? p.desc.palette[k] : grey(k);
                require(sameColour(shownColour(d, k), want), "256-colour entry");
            }
            break;
    }
}

void readBack(const Picture& p, const std::vector<uint8_t>& file) {
    Stream in(file.data(), file.size(), p.plan);
    PlugStruct* r = GetPlugStruct(in.host(), PlugModeRead, FormatIdPcx);
    require(r != nullptr, "reading instance over our own file");
    useKernels(r, p.readKernels);
    const PlugOps* op = ops(r);
    auto* info = static_cast<ImageInfo*>(std::malloc(sizeof(ImageInfo)));
    info->structSize = sizeof(ImageInfo);
    require(op->openRead(r, info) == 1, "OpenRead of our own file");
    require(info->bitDepth == (layoutFor(p.desc) == Layout::TrueColour ? 24u : 8u), "depth read back");
    std::free(info);
    auto* d = static_cast<ImageDesc*>(std::malloc(sizeof(ImageDesc)));
    require(op->getImageDesc(r, d) == 1, "GetImageDesc");
    checkDescription(p, *d);
    uint32_t seen[2] = {0, 0};
    op->enumProperties(r, &recordResolution, seen);
    if (p.setResolution) require(seen[0] == (p.xRes & 0xFFFF) && seen[1] == (p.yRes & 0xFFFF), "resolution");

    const bool eightBit = layoutFor(p.desc) == Layout::Colours256;
    const size_t rowBytes = eightBit ? d->lineBytes : p.hostRowBytes;
    uint32_t height = p.desc.height, done = 0, decoded = 0;
    for (uint32_t call = 0; done < height; call++) {
        uint32_t batch = p.readBatches[call % 2];
        uint32_t n = batch == 0 ? height - done : std::min(batch, height - done);
        Rows block(n, rowBytes, p.gap, !p.upward);
        uint8_t* first = block.first();
        decoded += op->readLines(r, n, &first, block.stride());
        for (uint32_t k = 0; k < n; k++) checkRows(p, *d, done + k, block.row(k));
        done += n;
    }
    require(decoded == height, "rows decoded from our own complete file");
    std::free(d);
    op->close(r);
    requireHeapEmpty("after closing the reader");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Picture p = makePicture(in);
    readBack(p, writeFile(p));
    return 0;
}
