// WriteLines: forms each host row into the layout's planes with the plan's packer (or takes the
// row itself as the plane), codes every plane on its own (runs never cross planes) and writes the
// coded scanline with one call of the stream's write.
#include "pcx/write_plan.h"
#include "writer/writer.h"

uint32_t QIV_CALL WriteLines(PlugStruct* self, uint32_t count, const uint8_t* const* rows, int32_t stride) {
    if (self == nullptr || rows == nullptr || self->isReader || self->phase != Phase::Writing) return 0;
    const pcx::WritePlan& plan = self->writePlan;
    const uint32_t planeBytes = plan.packShape.planeBytes;
    const uint8_t* row = *rows;
    for (uint32_t r = 0; r < count; r++, row += stride) {
        const uint8_t* planes = row;
        if (plan.pack != nullptr) {
            plan.pack(plan.packShape, row, self->lineBuf);
            planes = self->lineBuf;
        }
        size_t coded = 0;
        for (uint32_t k = 0; k < plan.choice.planes; k++)
            coded += plan.encode(planes + size_t{k} * planeBytes, planeBytes, self->packBuf + coded);
        self->stream->write(self->stream, self->packBuf, static_cast<int32_t>(coded));
    }
    return count;
}
