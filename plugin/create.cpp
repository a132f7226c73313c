// GetPlugStruct: one codec instance over the host's stream, for reading or for writing.
#include "host/platform.h"
#include "instance/heap_block.h"
#include "instance/stream_io.h"
#include "pcx/header.h"
#include "pcx/kernels.h"
#include "plugin/exports.h"
#include "plugin/operations.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace {

constexpr uint32_t kFormatIdAny = 0;

// A reading instance needs a stream whose first byte is the PCX manufacturer byte.
bool probeLooksLikePcx(HostStream* stream) {
    // Zeroed because the count readFully returns is not checked here: a stream shorter than the
    // header still leaves defined bytes to test. The probe moves the stream, and OpenRead seeks
    // back to the start itself.
    uint8_t header[pcx::kHeaderSize] = {};
    stream->seek(stream, 0, SeekFromStart);
    readFully(stream, header, sizeof header);
    return header[pcx::offset::Manufacturer] == pcx::kManufacturer;
}

// Must run after the block is zeroed, so that a slot not set here stays null.
void fillOperations(PlugOps& ops) {
    ops.openRead = &OpenRead;
    ops.enumProperties = &EnumProperties;
    ops.getImageDesc = &GetImageDesc;
    ops.stub5 = &Stub5;
    ops.readLines = &ReadLines;
    ops.beginWrite = &BeginWrite;
    ops.stub9 = &Stub9;
    ops.setProperty = &SetProperty;
    ops.stub11 = &Stub11;
    ops.stub12 = &Stub12;
    ops.writeLines = &WriteLines;
    ops.close = &Close;
    ops.stub17 = &Stub17;
    ops.listWriteFormats = &ListWriteFormats;
}

}  // namespace

extern "C" PlugStruct* QIV_CALL GetPlugStruct(HostStream* stream, uint32_t mode, uint32_t formatId) {
    if (formatId != kFormatIdAny && formatId != FormatIdPcx) return nullptr;
    if (stream == nullptr) return nullptr;
    // Any other mode makes a writer, whose stream is not touched here.
    bool reading = mode == PlugModeRead;
    if (reading && !probeLooksLikePcx(stream)) return nullptr;

    uint32_t handle = 0;
    uint8_t* memory = nullptr;
    // Allocated only after every refusal above, so those returns have nothing to release.
    if (!allocLockedBlock(sizeof(PlugStruct), handle, memory)) return nullptr;
    qivMemZero(memory, sizeof(PlugStruct));
    auto* self = reinterpret_cast<PlugStruct*>(memory);
    fillOperations(self->ops);
    // Close needs this handle to unlock and free the block that holds the instance.
    self->selfHandle = handle;
    self->stream = stream;
    self->info.structSize = sizeof(ImageInfo);
    self->info.formatId = FormatIdPcx;
    // Close picks the reader's or the writer's release by this flag.
    self->isReader = reading ? 1 : 0;
    self->phase = Phase::New;
    self->kernels = &pcx::chooseKernels(pcx::processorFeatures());
    return self;
}
