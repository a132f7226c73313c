// BeginWrite: plans the write, allocates the line and pack buffers, writes the header at once,
// keeps the palette for the trailer and tells the host the coded line length. A description the
// plan refuses (sizes the header cannot hold) writes nothing.
#include "host/platform.h"
#include "instance/heap_block.h"
#include "pcx/header.h"
#include "pcx/write_plan.h"
#include "writer/writer.h"

namespace {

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
    const pcx::WritePlanResult planned = pcx::planWrite(*desc, *self->kernels);
    if (!planned.ok()) return 0;
    const pcx::WritePlan& plan = planned.plan;

    uint32_t lineHandle = 0, packHandle = 0;
    uint8_t *lineBuf = nullptr, *packBuf = nullptr;
    if (!allocLockedBlock(uint64_t{plan.lineBytes} + kLineBufferSlack, lineHandle, lineBuf)) return 0;
    if (!allocLockedBlock(plan.packBytes + kLineBufferSlack, packHandle, packBuf)) {
        releaseBlock(lineHandle, lineBuf);
        return 0;
    }

    uint8_t bytes[pcx::kHeaderSize];
    pcx::buildHeader(pcx::headerFor(plan, *desc, self->xResolution, self->yResolution), bytes);
    self->stream->write(self->stream, bytes, static_cast<int32_t>(sizeof bytes));

    self->writePlan = plan;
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
    self->info.width = plan.width;
    self->info.height = plan.height;
    self->info.hasPalette = desc->hasPalette;
    self->phase = Phase::Writing;
    fillLayout(layout, plan.lineBytes);
    return 1;
}
