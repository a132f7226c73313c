// Close: releases what the reader or writer holds, then the instance itself.
#include "host/platform.h"
#include "plugin/operations.h"
#include "reader/reader.h"
#include "writer/writer.h"

int32_t QIV_CALL Close(PlugStruct* self) {
    if (self == nullptr) return 0;
    if (self->isReader)
        releaseReader(self);
    else
        finishWriter(self);
    uint32_t handle = self->selfHandle;
    qivHeapUnlock(0, handle, 0);
    return qivHeapFree(0, handle);
}
