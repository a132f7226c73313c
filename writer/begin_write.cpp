// BeginWrite: chooses the layout, allocates the line and pack buffers, writes the header at once,
// keeps the palette for the trailer and tells the host the coded line length.
//
// Sizes the header cannot hold are refused before anything is written: width or height 0 or above
// 65536, or a BytesPerLine above 65535.
#include "host/platform.h"
#include "pcx/header.h"
#include "pcx/rle.h"
#include "plugin/heap_block.h"
#include "plugin/operations.h"
#include "writer/layout.h"

namespace {

constexpr uint32_t kLargestSide = 65536;
constexpr uint64_t kLargestBytesPerLine = 0xFFFF;

void putColour(uint8_t* rgb, const PaletteEntry& e) {
    rgb[0] = e.red;
    rgb[1] = e.green;
    rgb[2] = e.blue;
}

// Header Colormap and whether monochrome bits are stored inverted, so that a stored 0 is always
// the entry with the smaller blue byte.
bool fillColormap(const WriteLayoutChoice& layout, const SourceDesc& desc, pcx::Header& h) {
    if (layout.kind == PackKind::Colours16) {
        for (size_t k = 0; k < pcx::kColormapEntries; k++) putColour(h.colormap + 3 * k, desc.palette[k]);
        return false;
    }
    if (layout.kind == PackKind::Monochrome && desc.palette[1].blue < desc.palette[0].blue) {
        putColour(h.colormap, desc.palette[1]);
        putColour(h.colormap + 3, desc.palette[0]);
        return true;
    }
    return false;
}

void fillLayout(WriteLayout* layout, uint32_t lineBytes) {
    WriteLayout answer;
    answer.host4 = answer.host8 = answer.host12 = 0;
    answer.host16 = answer.host20 = answer.host24 = 1;
    answer.lineBytes = lineBytes;
    // Bytes 0 to 3 are the host's and stay as they are.
    constexpr size_t kFirstWritten = offsetof(WriteLayout, host4);
    qivMemCopy(reinterpret_cast<uint8_t*>(layout) + kFirstWritten, reinterpret_cast<uint8_t*>(&answer) + kFirstWritten,
               sizeof(WriteLayout) - kFirstWritten);
}

}  // namespace

int32_t QIV_CALL BeginWrite(PlugStruct* self, const SourceDesc* desc, WriteLayout* layout) {
    if (self == nullptr || desc == nullptr || layout == nullptr) return 0;
    if (self->isReader || self->phase != Phase::New) return 0;
    const uint32_t width = desc->width;
    const uint32_t height = desc->height;
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return 0;
    const WriteLayoutChoice choice = chooseWriteLayout(desc->bitsPerPixel, desc->paletteCount, width);
    if (choice.bytesPerLine > kLargestBytesPerLine) return 0;

    const uint32_t planeBytes = static_cast<uint32_t>(choice.bytesPerLine);
    const uint32_t lineBytes = planeBytes * choice.planes;
    uint32_t lineHandle = 0, packHandle = 0;
    uint8_t *lineBuf = nullptr, *packBuf = nullptr;
    if (!allocLockedBlock(uint64_t{lineBytes} + kLineBufferSlack, lineHandle, lineBuf)) return 0;
    if (!allocLockedBlock(pcx::encodedPlaneBound(lineBytes) + kLineBufferSlack, packHandle, packBuf)) {
        releaseBlock(lineHandle, lineBuf);
        return 0;
    }

    pcx::Header h{};
    h.manufacturer = pcx::kManufacturer;
    h.version = pcx::kVersionWritten;
    h.encoding = pcx::kEncodingRunLength;
    h.bitsPerPixel = choice.bitsPerPixel;
    h.xmax = static_cast<uint16_t>(width - 1);
    h.ymax = static_cast<uint16_t>(height - 1);
    h.hDpi = static_cast<uint16_t>(self->xResolution);
    h.vDpi = static_cast<uint16_t>(self->yResolution);
    h.nPlanes = choice.planes;
    h.bytesPerLine = static_cast<uint16_t>(planeBytes);
    h.paletteInfo = choice.paletteInfo;
    h.hScreenSize = pcx::kScreenWidthWritten;
    h.vScreenSize = pcx::kScreenHeightWritten;
    bool invert = fillColormap(choice, *desc, h);
    uint8_t bytes[pcx::kHeaderSize];
    pcx::buildHeader(h, bytes);
    self->stream->write(self->stream, bytes, static_cast<int32_t>(sizeof bytes));

    self->pixelBits = choice.pixelBits;
    self->planeCount = choice.planes;
    self->planeBytes = planeBytes;
    self->encodedLineBytes = lineBytes;
    self->invertMono = invert ? 1 : 0;
    self->packKind = static_cast<uint32_t>(choice.kind);
    self->lineBufHandle = lineHandle;
    self->lineBuf = lineBuf;
    self->packBufHandle = packHandle;
    self->packBuf = packBuf;
    if (desc->hasPalette) {
        // Count, word and all 256 entries, as they lie in the host's record.
        qivMemCopy(&self->info.paletteCount, &desc->paletteCount,
                   sizeof(uint32_t) * 2 + sizeof(PaletteEntry) * PaletteCapacity);
    }
    self->info.structSize = sizeof(ImageInfo);
    self->info.bitDepth = desc->bitsPerPixel;
    self->info.colorType = desc->colorType;
    self->info.width = width;
    self->info.height = height;
    self->info.hasPalette = desc->hasPalette;
    self->phase = Phase::Writing;
    fillLayout(layout, lineBytes);
    return 1;
}
