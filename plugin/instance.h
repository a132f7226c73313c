// The codec instance: the operation table the host sees, then the instance's private state. One
// block from the platform heap, zeroed at creation, released by Close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "pcx/kernels.h"
#include "plugin/plugin.h"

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
    uint32_t encodedLineBytes;  // one scanline, all planes
    uint32_t isReader;
    uint32_t xResolution, yResolution;
    uint32_t planeCount;
    uint32_t lineBufHandle;
    uint8_t* lineBuf;  // encodedLineBytes + kLineBufferSlack
    uint32_t packBufHandle;
    uint8_t* packBuf;  // writer: twice encodedLineBytes, the code's worst case
    uint32_t pixelBits;   // bits per pixel per plane times planes
    uint32_t invertMono;  // writer: monochrome bits stored inverted
    HostStream* readStream;
    uint8_t readBuf[kReadBlockSize];
    int32_t readPos, readFill;

    // Private state beyond the fields above.
    Phase phase;
    uint32_t bitsPerPlane;    // BitsPerPixel of the file
    uint32_t planeBytes;      // BytesPerLine
    uint32_t rawEncoding;     // reader: scanlines stored as plain bytes (Encoding 0)
    uint32_t streamEnded;     // reader: a read delivered nothing; the stream is not called again
    uint32_t unpackKind;      // reader: how a scanline becomes a row
    uint32_t packKind;        // writer: how a row becomes a scanline
    pcx::Kernels kernels;     // the hot loops for this processor, chosen at creation
};

static_assert(offsetof(PlugStruct, ops) == 0);
static_assert(offsetof(PlugStruct, selfHandle) == PlugOpsSlotCount * sizeof(void*));
