// WriteLines: forms each host row into the layout's planes, codes every plane on its own (runs
// never cross planes) and writes the coded scanline with one call of the stream's write.
#include <cstring>

#include "pcx/rle.h"
#include "plugin/operations.h"
#include "writer/layout.h"
#include "writer/pack.h"

namespace {

// The planes of one scanline: in lineBuf, or the host row itself for 256 colours of even width.
const uint8_t* formPlanes(PlugStruct* self, PackKind kind, const uint8_t* row) {
    const uint32_t width = self->info.width;
    const uint32_t planeBytes = self->planeBytes;
    uint8_t* line = self->lineBuf;
    switch (kind) {
        case PackKind::TrueColour: self->kernels.packTrueColour(row, width, planeBytes, line); return line;
        case PackKind::Monochrome:
            self->kernels.packMonochrome(row, width, planeBytes, self->invertMono != 0, line);
            return line;
        case PackKind::Colours16: self->kernels.packColours16(row, width, planeBytes, line); return line;
        case PackKind::Colours256:
            if (planeBytes == width) return row;
            std::memcpy(line, row, width);
            std::memset(line + width, 0, planeBytes - width);
            return line;
    }
    return line;
}

}  // namespace

uint32_t QIV_CALL WriteLines(PlugStruct* self, uint32_t count, const uint8_t* const* rows, int32_t stride) {
    if (self == nullptr || rows == nullptr || self->isReader || self->phase != Phase::Writing) return 0;
    const auto kind = static_cast<PackKind>(self->packKind);
    const uint32_t planeBytes = self->planeBytes;
    const uint8_t* row = *rows;
    for (uint32_t r = 0; r < count; r++, row += stride) {
        const uint8_t* planes = formPlanes(self, kind, row);
        size_t coded = 0;
        for (uint32_t k = 0; k < self->planeCount; k++)
            coded += self->kernels.encodePlane(planes + size_t{k} * planeBytes, planeBytes, self->packBuf + coded);
        self->stream->write(self->stream, self->packBuf, static_cast<int32_t>(coded));
    }
    return count;
}
