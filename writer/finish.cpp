// The writer's finish, run by Close: the 256-colour layout ends with its trailer (the palette, or
// the grey ramp when the host gave none); then the buffers are freed. A writer that never began
// writes nothing.
#include "instance/heap_block.h"
#include "pcx/trailer.h"
#include "writer/writer.h"

void finishWriter(PlugStruct* self) {
    if (self->phase == Phase::Writing && self->writePlan.appendTrailer) {
        const uint8_t marker = pcx::kTrailerMarker;
        uint8_t rgb[pcx::kTrailerPaletteBytes];
        pcx::trailerPaletteBytes(self->info.palette, self->info.hasPalette != 0, rgb);
        self->stream->write(self->stream, &marker, 1);
        self->stream->write(self->stream, rgb, static_cast<int32_t>(sizeof rgb));
    }
    releaseBlock(self->lineBufHandle, self->lineBuf);
    releaseBlock(self->packBufHandle, self->packBuf);
}
