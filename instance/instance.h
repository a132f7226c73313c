// The codec instance: the operation table the host sees, then the instance's private state. One
// block from the platform heap, zeroed at creation, released by Close. The reader and the writer
// keep their plan here; everything a row needs is in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "host/plugin_abi.h"
#include "pcx/kernels.h"
#include "pcx/read_plan.h"
#include "pcx/write_plan.h"

constexpr uint32_t kReadBlockSize = 8192;
// The line buffer holds one scanline plus this slack, so unpacking may read a little past the end.
constexpr uint32_t kLineBufferSlack = 32;

// How far an instance has come. Operations called out of this order return 0 and change nothing.
enum class Phase : uint32_t {
    New = 0,       // created; nothing opened or begun
    Opened,        // reader: OpenRead succeeded
    Described,     // reader: GetImageDesc armed the input
    Writing,       // writer: BeginWrite succeeded
};

struct PlugStruct {
    PlugOps ops;

    uint32_t selfHandle;
    HostStream* stream;
    ImageInfo info;
    uint32_t isReader;  // 1 for a reading instance, 0 for a writing one
    uint32_t xResolution, yResolution;
    uint32_t lineBufHandle;
    uint8_t* lineBuf;  // one scanline + kLineBufferSlack
    uint32_t packBufHandle;
    uint8_t* packBuf;  // writer: the coded scanline's worst case + kLineBufferSlack
    uint8_t readBuf[kReadBlockSize];
    uint32_t readPos, readFill;  // reader: next byte of readBuf to take, bytes it holds

    Phase phase;
    bool streamEnded;        // reader: a read delivered nothing; the stream is not called again
    const pcx::Kernels* kernels;  // the hot loops for this processor, chosen at creation
    // An instance reads or writes, never both, and each plan is read only in its own phases
    // (Opened and Described, or Writing): the two share their bytes.
    union {
        pcx::ReadPlan readPlan;    // reader, from OpenRead on
        pcx::WritePlan writePlan;  // writer, from BeginWrite on
    };
};

static_assert(offsetof(PlugStruct, ops) == 0);
static_assert(offsetof(PlugStruct, selfHandle) == PlugOpsSlotCount * sizeof(void*));
