// ReadLines: pulls coded image data through the 8192-byte input block, expands one scanline at a
// time and converts it into the host's row. 8-bit scanlines are expanded straight into the row.
//
// A stream that runs dry ends the image: the rest of the scanline and every later row asked for
// become 0, the stream is not called again, and the result counts only the rows that were
// decoded completely from file data.
#include <cstring>

#include "pcx/rle.h"
#include "plugin/operations.h"
#include "reader/unpack.h"

namespace {

// Takes the next block from the stream; false once the stream has delivered nothing.
bool refillInput(PlugStruct* self) {
    if (self->streamEnded) return false;
    int32_t n = self->readStream->read(self->readStream, self->readBuf, static_cast<int32_t>(kReadBlockSize));
    self->readPos = 0;
    if (n <= 0) {
        self->readFill = 0;
        self->streamEnded = 1;
        return false;
    }
    self->readFill = n > static_cast<int32_t>(kReadBlockSize) ? static_cast<int32_t>(kReadBlockSize) : n;
    return true;
}

// Fills line with one scanline of encodedLineBytes bytes; false when the stream ended first, in
// which case the bytes not decoded are 0.
bool decodeScanline(PlugStruct* self, uint8_t* line) {
    const uint32_t lineLen = self->encodedLineBytes;
    pcx::ExpandState state;
    while (state.produced < lineLen) {
        if (self->readPos >= self->readFill && !refillInput(self)) {
            std::memset(line + state.produced, 0, lineLen - state.produced);
            return false;
        }
        const uint8_t* in = self->readBuf + self->readPos;
        size_t available = static_cast<size_t>(self->readFill - self->readPos);
        size_t taken;
        if (self->rawEncoding) {
            taken = lineLen - state.produced < available ? lineLen - state.produced : available;
            std::memcpy(line + state.produced, in, taken);
            state.produced += static_cast<uint32_t>(taken);
        } else {
            taken = self->kernels.expandCodes(line, lineLen, state, in, available);
        }
        self->readPos += static_cast<int32_t>(taken);
    }
    return true;
}

}  // namespace

uint32_t QIV_CALL ReadLines(PlugStruct* self, uint32_t count, uint8_t** rows, int32_t stride) {
    if (self == nullptr || rows == nullptr || self->phase != Phase::Described) return 0;
    const auto kind = static_cast<UnpackKind>(self->unpackKind);
    const ScanlineShape shape{self->bitsPerPlane, self->planeCount, self->planeBytes, self->info.width};
    // A row of no bytes may be a null pointer: its scanline still goes through the line buffer,
    // so the stream advances, and the row is never touched.
    const bool rowHasBytes = rowBytesDelivered(kind, shape) != 0;
    uint8_t* row = *rows;
    uint32_t complete = 0;
    for (uint32_t r = 0; r < count; r++, row += stride) {
        const bool direct = kind == UnpackKind::Direct8 && rowHasBytes;
        uint8_t* line = direct ? row : self->lineBuf;
        if (decodeScanline(self, line)) complete++;
        if (!direct && rowHasBytes) self->kernels.unpackScanline(kind, shape, line, row);
    }
    return complete;
}
