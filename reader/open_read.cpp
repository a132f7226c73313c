// OpenRead: reads the header, plans the read, fetches the palette the plan names (the trailer or
// a probe of the file's end), positions the stream at the image data and allocates the line
// buffer. The instance changes only once everything worked.
#include "host/platform.h"
#include "instance/heap_block.h"
#include "instance/stream_io.h"
#include "pcx/header.h"
#include "pcx/read_plan.h"
#include "pcx/trailer.h"
#include "reader/reader.h"

namespace {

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

// The palette the plan names, into info; the stream is left at the image data.
void fetchPalette(PlugStruct* self, const pcx::ReadPlan& plan, const pcx::Header& h, ImageInfo& info) {
    info.colorType = plan.colorType;
    info.hasPalette = plan.paletteCount != 0 ? 1 : 0;
    info.paletteCount = plan.paletteCount;
    switch (plan.palette) {
        case pcx::PaletteSource::None: return;
        case pcx::PaletteSource::BlackAndWhite:
            setEntry(info.palette[0], 0, 0, 0);
            setEntry(info.palette[1], 255, 255, 255);
            break;
        case pcx::PaletteSource::HeaderColormap:
            pcx::paletteFromRgb(h.colormap, pcx::kColormapEntries, info.palette);
            break;
        case pcx::PaletteSource::Trailer: readTrailerPalette(self->stream, info); break;
        case pcx::PaletteSource::GreyRamp: greyRamp(info, plan.paletteCount); break;
        case pcx::PaletteSource::ColourTrailerIfAny: {
            uint8_t rgb[pcx::kTrailerPaletteBytes];
            if (findColourTrailer(self, rgb)) {
                info.hasPalette = 1;
                info.paletteCount = pcx::kTrailerEntries;
                info.colorType = ColorIndexed;
                pcx::paletteFromRgb(rgb, pcx::kTrailerEntries, info.palette);
            }
            break;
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
    const pcx::ReadPlanResult planned = pcx::planRead(h, *self->kernels);
    if (!planned.ok()) return 0;
    const pcx::ReadPlan& plan = planned.plan;

    ImageInfo info;
    qivMemZero(&info, sizeof info);
    info.structSize = sizeof(ImageInfo);
    info.formatId = FormatIdPcx;
    info.width = plan.shape.width;
    info.height = plan.height;
    info.bitDepth = plan.bitDepth;
    fetchPalette(self, plan, h, info);

    uint32_t handle = 0;
    uint8_t* lineBuf = nullptr;
    if (!allocLockedBlock(uint64_t{plan.lineBytes} + kLineBufferSlack, handle, lineBuf)) return 0;

    self->info = info;
    self->xResolution = h.hDpi;
    self->yResolution = h.vDpi;
    self->readPlan = plan;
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
