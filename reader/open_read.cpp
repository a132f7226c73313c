// OpenRead: interprets the header, decides how pixels are delivered (colour type, depth,
// palette), reads the 256-colour trailer where there is one, positions the stream at the image
// data and allocates the line buffer.
#include "host/platform.h"
#include "pcx/header.h"
#include "pcx/trailer.h"
#include "plugin/heap_block.h"
#include "plugin/operations.h"
#include "plugin/stream_io.h"
#include "reader/unpack.h"

namespace {

constexpr uint32_t kDeliveredDepthMin = 8;
constexpr uint32_t kTrueColourBits = 24;

void setEntry(PaletteEntry& e, uint8_t red, uint8_t green, uint8_t blue) {
    e.blue = blue;
    e.green = green;
    e.red = red;
    e.zero = 0;
}

// Grey for 1 and 4 bits: a ramp in steps of 256 / count, the last entry white.
void greyRamp(ImageInfo& info, uint32_t count) {
    uint32_t step = 256 / count;
    for (uint32_t k = 0; k < count; k++) {
        uint8_t level = static_cast<uint8_t>(k * step);
        setEntry(info.palette[k], level, level, level);
    }
    setEntry(info.palette[count - 1], 255, 255, 255);
}

// The colour palette of an 8-bit file: the last 768 bytes of the stream, whatever precedes them.
void readTrailerPalette(HostStream* stream, ImageInfo& info) {
    uint8_t rgb[pcx::kTrailerPaletteBytes] = {};
    stream->seek(stream, -static_cast<int32_t>(pcx::kTrailerPaletteBytes), SeekFromEnd);
    readFully(stream, rgb, sizeof rgb);
    pcx::paletteFromRgb(rgb, pcx::kTrailerEntries, info.palette);
}

// A file counted as grey may still end with a real colour trailer (writers often set the palette
// information wrongly). The trailer counts only when the whole header plus trailer could be read
// from the end, so that a short file's header is never taken for one. Uses readBuf as scratch.
bool findColourTrailer(PlugStruct* self, uint8_t (&rgb)[pcx::kTrailerPaletteBytes]) {
    constexpr uint32_t kSpan = pcx::kHeaderSize + pcx::kTrailerSize;
    static_assert(kSpan <= kReadBlockSize);
    HostStream* stream = self->stream;
    stream->seek(stream, -static_cast<int32_t>(kSpan), SeekFromEnd);
    if (readFully(stream, self->readBuf, kSpan) != kSpan) return false;
    const uint8_t* trailer = self->readBuf + pcx::kHeaderSize;
    if (trailer[0] != pcx::kTrailerMarker) return false;
    for (size_t i = 0; i < pcx::kTrailerPaletteBytes; i++) rgb[i] = trailer[1 + i];
    return !pcx::isGreyRampOrEmpty(rgb);
}

// Colour type and palette for 1, 4 and 8 bits per pixel.
void derivePalette(PlugStruct* self, const pcx::Header& h, uint32_t pixelBits, ImageInfo& info) {
    bool grey = h.paletteInfo > 1 || h.version == pcx::kVersionNoPalette;
    uint32_t count = 1u << pixelBits;
    info.colorType = ColorGray;
    if (!grey) {
        info.hasPalette = 1;
        info.paletteCount = count;
        info.colorType = ColorIndexed;
        if (pixelBits == 1) {
            setEntry(info.palette[0], 0, 0, 0);
            setEntry(info.palette[1], 255, 255, 255);
        } else if (pixelBits == 4) {
            pcx::paletteFromRgb(h.colormap, pcx::kColormapEntries, info.palette);
        } else {
            readTrailerPalette(self->stream, info);
        }
    } else if (pixelBits < 8) {
        info.hasPalette = 1;
        info.paletteCount = count;
        greyRamp(info, count);
    } else {
        uint8_t rgb[pcx::kTrailerPaletteBytes];
        if (findColourTrailer(self, rgb)) {
            info.hasPalette = 1;
            info.paletteCount = count;
            info.colorType = ColorIndexed;
            pcx::paletteFromRgb(rgb, pcx::kTrailerEntries, info.palette);
        }
    }
    self->stream->seek(self->stream, static_cast<int32_t>(pcx::kHeaderSize), SeekFromStart);
}

}  // namespace

int32_t QIV_CALL OpenRead(PlugStruct* self, ImageInfo* out) {
    if (self == nullptr || out == nullptr || !self->isReader || self->phase != Phase::New) return 0;

    uint8_t bytes[pcx::kHeaderSize] = {};
    self->stream->seek(self->stream, 0, SeekFromStart);
    readFully(self->stream, bytes, sizeof bytes);
    const pcx::Header h = pcx::parseHeader(bytes);

    int32_t width = pcx::headerWidth(h);
    int32_t height = pcx::headerHeight(h);
    if (width < 0 || height < 0) return 0;
    UnpackKind kind = chooseUnpack(h.bitsPerPixel, h.nPlanes);
    if (kind == UnpackKind::Refused) return 0;
    uint32_t pixelBits = uint32_t{h.bitsPerPixel} * h.nPlanes;

    // Build the description in a local record; the instance changes only once everything worked.
    ImageInfo info;
    qivMemZero(&info, sizeof info);
    info.structSize = sizeof(ImageInfo);
    info.formatId = FormatIdPcx;
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.bitDepth = pixelBits < kDeliveredDepthMin ? kDeliveredDepthMin : pixelBits;
    if (pixelBits == kTrueColourBits)
        info.colorType = ColorRgb;
    else
        derivePalette(self, h, pixelBits, info);

    uint32_t lineBytes = uint32_t{h.bytesPerLine} * h.nPlanes;
    uint32_t handle = 0;
    uint8_t* lineBuf = nullptr;
    if (!allocLockedBlock(uint64_t{lineBytes} + kLineBufferSlack, handle, lineBuf)) return 0;

    self->info = info;
    self->xResolution = h.hDpi;
    self->yResolution = h.vDpi;
    self->planeCount = h.nPlanes;
    self->pixelBits = pixelBits;
    self->bitsPerPlane = h.bitsPerPixel;
    self->planeBytes = h.bytesPerLine;
    self->encodedLineBytes = lineBytes;
    self->rawEncoding = h.encoding == pcx::kEncodingRaw ? 1 : 0;
    self->unpackKind = static_cast<uint32_t>(kind);
    self->lineBufHandle = handle;
    self->lineBuf = lineBuf;
    self->phase = Phase::Opened;

    int32_t asked = static_cast<int32_t>(out->structSize);
    if (asked > 0) {
        uint32_t size = static_cast<uint32_t>(asked) < sizeof info ? static_cast<uint32_t>(asked) : sizeof info;
        qivMemCopy(out, &self->info, size);
    }
    return 1;
}

void releaseReader(PlugStruct* self) { releaseBlock(self->lineBufHandle, self->lineBuf); }
