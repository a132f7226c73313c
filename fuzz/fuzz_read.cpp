// Fuzz target: any bytes as a file, read the way a host reads one. GetPlugStruct probes, OpenRead
// interprets the header into an ImageInfo record of an input-chosen size, GetImageDesc describes,
// EnumProperties reports, and ReadLines decodes in input-chosen batches into rows of exactly the
// size a host is told to give, over a stream whose read sizes the input chooses. Invariants: no
// memory error, no undefined behaviour, every heap block back after Close, the description agrees
// with the header, and ReadLines never claims more rows than asked.
//
// Input: the file's bytes, then (when the input is long enough) a block of option bytes at the end.
#include <algorithm>

#include "fuzz/fuzz_host.h"
#include "pcx/header.h"

namespace {

using namespace fuzzhost;

constexpr size_t kOptionBytes = 16;
// Rows times the larger of the row and the scanline: the work one input may ask for.
constexpr uint64_t kWorkBudget = 4u << 20;
constexpr uint32_t kInfoSizes[8] = {sizeof(ImageInfo), 4, 16, 44, 1087, sizeof(ImageInfo) + 1, 2048, 0};

struct Options {
    ReadPlan plan;
    uint8_t batches[4] = {0, 0, 0, 0};  // rows per ReadLines call in turn; 0 = all that are left
    bool upward = false;                // negative stride
    bool describeAgain = false;         // a second GetImageDesc halfway
    bool pastTheEnd = false;            // ask for two rows beyond the height
    uint32_t infoSize = sizeof(ImageInfo);
    uint8_t gap = 1;
    uint32_t formatId = FormatIdPcx;
    uint8_t kernels = 0;
};

Options parseOptions(const uint8_t* o) {
    Options opt;
    for (int i = 0; i < 4; i++) opt.plan.cuts[i] = o[i] & 15;
    opt.plan.endWithMinusOne = o[4] & 1;
    opt.plan.overclaim = (o[4] & 0x0E) == 0x0E;  // rare: most inputs keep an honest stream
    for (int i = 0; i < 4; i++) opt.batches[i] = o[5 + i] & 15;
    opt.upward = o[9] & 1;
    opt.describeAgain = o[9] & 2;
    opt.pastTheEnd = o[9] & 4;
    opt.infoSize = kInfoSizes[(o[9] >> 4) & 7];
    opt.gap = static_cast<uint8_t>(o[10] & 15);  // 0: rows laid end to end
    opt.formatId = (o[11] & 1) ? 0 : FormatIdPcx;
    opt.kernels = o[12];
    return opt;
}

// The bytes a host must give each row, as the plug-in's interface states it: three per pixel for
// true colour, the whole scanline for 8 bits per pixel, else one per pixel.
size_t declaredRowBytes(const ImageDesc& desc, uint32_t bitDepth, uint32_t headerPixelBits) {
    if (bitDepth == 24) return 3 * size_t{desc.width};
    if (headerPixelBits == 8) return desc.lineBytes;
    return desc.width;
}

int32_t QIV_CALL recordProperty(uint32_t id, uint32_t size, uint32_t* value, void* user) {
    require(size == 4, "property size");
    auto* seen = static_cast<uint32_t*>(user);
    if (id == PropertyXResolution)
        seen[0] = *value;
    else if (id == PropertyYResolution)
        seen[1] = *value;
    else
        fail("unknown property");
    return 1;
}

void readImage(PlugStruct* instance, const Options& opt, const pcx::Header& h) {
    const PlugOps* op = ops(instance);
    uint32_t infoSize = opt.infoSize;
    size_t infoBytes = std::max<size_t>(infoSize, 4);
    auto* info = static_cast<uint8_t*>(std::malloc(infoBytes));
    std::memset(info, 0xA5, infoBytes);
    std::memcpy(info, &infoSize, 4);
    int32_t opened = op->openRead(instance, reinterpret_cast<ImageInfo*>(info));
    const uint32_t pixelBits = uint32_t{h.bitsPerPixel} * h.nPlanes;
    const uint32_t bitDepth = pixelBits == 24 ? 24 : 8;
    // A stream that claims bytes it never delivered leaves the plug-in a header other than the
    // file's; only memory safety is checked then.
    const bool honest = !opt.plan.overclaim;
    if (opened && honest && infoSize >= offsetof(ImageInfo, bitDepth) + 4) {
        uint32_t depth;
        std::memcpy(&depth, info + offsetof(ImageInfo, bitDepth), 4);
        require(depth == bitDepth, "bitDepth");
    }
    std::free(info);
    if (!opened) return;

    auto* desc = static_cast<ImageDesc*>(std::malloc(sizeof(ImageDesc)));
    std::memset(desc, 0xA5, sizeof(ImageDesc));
    require(op->getImageDesc(instance, desc) == 1, "GetImageDesc on an open image");
    require(desc->structSize == sizeof(ImageDesc), "ImageDesc size");
    if (desc->hasPalette) require(desc->paletteCount <= PaletteCapacity, "palette count");
    uint32_t seen[2] = {~0u, ~0u};
    op->enumProperties(instance, &recordProperty, seen);
    if (honest) {
        require(static_cast<int64_t>(desc->width) == pcx::headerWidth(h), "width");
        require(static_cast<int64_t>(desc->height) == pcx::headerHeight(h), "height");
        require(desc->lineBytes == uint32_t{h.bytesPerLine} * h.nPlanes, "lineBytes");
        require(seen[0] == h.hDpi && seen[1] == h.vDpi, "resolution properties");
    }

    // Sized from what the plug-in reported; without an honest stream the header is unknown, so
    // the row is sized by the widest rule.
    const size_t rowBytes = honest ? declaredRowBytes(*desc, bitDepth, pixelBits)
                                   : std::max<size_t>(3 * size_t{desc->width}, desc->lineBytes);
    const uint64_t perRow = std::max<uint64_t>({rowBytes, desc->lineBytes, 1});
    const uint64_t wanted = uint64_t{desc->height} + (opt.pastTheEnd ? 2 : 0);
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(wanted, std::max<uint64_t>(1, kWorkBudget / perRow)));

    uint32_t done = 0;
    for (uint32_t call = 0; done < rows; call++) {
        uint32_t batch = opt.batches[call % 4];
        uint32_t n = batch == 0 ? rows - done : std::min(uint32_t{batch}, rows - done);
        Rows block(n, rowBytes, opt.gap, opt.upward);
        uint8_t* first = block.first();
        uint32_t got = op->readLines(instance, n, &first, block.stride());
        require(got <= n, "ReadLines claims more rows than asked");
        done += n;
        if (opt.describeAgain && call == 0) {
            require(op->getImageDesc(instance, desc) == 1, "second GetImageDesc");
            require(!honest || static_cast<int64_t>(desc->height) == pcx::headerHeight(h), "height described again");
        }
    }
    std::free(desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t optionBytes[kOptionBytes] = {};
    size_t fileSize = size;
    if (size >= kOptionBytes) {
        fileSize = size - kOptionBytes;
        std::memcpy(optionBytes, data + fileSize, kOptionBytes);
    }
    const Options opt = parseOptions(optionBytes);

    // The header as the plug-in sees it: bytes the file does not have count as 0.
    uint8_t headerBytes[pcx::kHeaderSize] = {};
    std::memcpy(headerBytes, data, std::min(fileSize, pcx::kHeaderSize));
    const pcx::Header h = pcx::parseHeader(headerBytes);

    Stream stream(data, fileSize, opt.plan);
    PlugStruct* instance = GetPlugStruct(stream.host(), PlugModeRead, opt.formatId);
    if (instance != nullptr) {
        require(fileSize > 0 && data[0] == pcx::kManufacturer, "reading instance without the 0x0A byte");
        useKernels(instance, opt.kernels);
        readImage(instance, opt, h);
        ops(instance)->close(instance);
    } else {
        require(fileSize == 0 || data[0] != pcx::kManufacturer, "no reading instance for a 0x0A stream");
    }
    requireHeapEmpty("after Close");
    return 0;
}
