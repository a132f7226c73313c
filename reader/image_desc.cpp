// GetImageDesc: the description a host sizes its rows by. The first call also arms the input
// buffer; a later call only describes again, so the decoding position is kept.
#include "host/platform.h"
#include "reader/reader.h"

namespace {
constexpr uint32_t kImageDescSize = 1604;
constexpr uint32_t kHostOne = 1;
constexpr uint32_t kHost1080Value = 255;
}  // namespace

int32_t QIV_CALL GetImageDesc(PlugStruct* self, ImageDesc* out) {
    if (self == nullptr || out == nullptr) return 0;
    if (self->phase != Phase::Opened && self->phase != Phase::Described) return 0;
    const ImageInfo& info = self->info;
    out->structSize = kImageDescSize;
    out->host4 = kHostOne;
    out->host8 = kHostOne;
    out->host12 = 0;
    out->hasPalette = info.hasPalette ? 1 : 0;
    if (info.hasPalette) {
        out->paletteCount = info.paletteCount;
        qivMemCopy(out->palette, info.palette, info.paletteCount * sizeof(PaletteEntry));
    }
    out->host1052 = 0;
    out->host1056 = 0;
    out->width = info.width;
    out->height = info.height;
    out->lineBytes = self->readPlan.lineBytes;
    out->host1072 = kHostOne;
    out->host1076 = kHostOne;
    out->host1080 = kHost1080Value;
    out->host1084 = 0;
    if (self->phase == Phase::Opened) {
        self->readPos = 0;
        self->readFill = 0;
        self->streamEnded = false;
        self->phase = Phase::Described;
    }
    return 1;
}
