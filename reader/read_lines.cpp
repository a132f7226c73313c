// ReadLines: pulls coded image data through the 8192-byte input block, expands one scanline at a
// time with the plan's expansion and turns it into the host's row with the plan's unpacker.
// 8-bit scanlines are expanded straight into the row, and rows laid end to end (no gap between
// them) in one stretch, so the expander's wide stores run on across the rows' ends. A call for
// more rows than the caches keep takes the plan's unpacker for many rows (true colour written with
// streaming stores), and its stores are ordered once, before it returns.
//
// A stream that runs dry ends the image: the rest of the scanline and every later row asked for
// become 0, the stream is not called again, and the result counts only the rows that were
// decoded completely from file data.
#include <cstring>

#include "pcx/read_plan.h"
#include "reader/reader.h"

namespace {

// Takes the next block from the stream; false once the stream has delivered nothing.
bool refillInput(PlugStruct* self) {
    if (self->streamEnded) return false;
    const int32_t n = self->stream->read(self->stream, self->readBuf, static_cast<int32_t>(kReadBlockSize));
    self->readPos = 0;
    if (n <= 0) {
        self->readFill = 0;
        self->streamEnded = true;
        return false;
    }
    self->readFill = static_cast<uint32_t>(n) > kReadBlockSize ? kReadBlockSize : static_cast<uint32_t>(n);
    return true;
}

// Fills line with one scanline of lineLen bytes; false when the stream ended first, in which case
// the bytes not decoded are 0.
bool decodeScanline(PlugStruct* self, pcx::ExpandFn expand, uint32_t lineLen, uint8_t* line) {
    pcx::ExpandState state;
    while (state.produced < lineLen) {
        if (self->readPos >= self->readFill && !refillInput(self)) {
            std::memset(line + state.produced, 0, lineLen - state.produced);
            return false;
        }
        const size_t available = self->readFill - self->readPos;
        self->readPos += static_cast<uint32_t>(expand(line, lineLen, state, self->readBuf + self->readPos, available));
    }
    return true;
}

// Fills `lines` rows laid end to end at first, as decodeScanline fills each; returns the rows
// decoded completely before the stream ended (the rest of the rows are then 0).
uint32_t decodeRowsEndToEnd(PlugStruct* self, pcx::ExpandLinesFn expand, uint32_t lineLen, uint32_t lines,
                            uint8_t* first) {
    pcx::LinesState state;
    while (state.line < lines) {
        if (self->readPos >= self->readFill && !refillInput(self)) {
            const size_t done = size_t{state.line} * lineLen + state.within.produced;
            std::memset(first + done, 0, size_t{lines} * lineLen - done);
            break;
        }
        const size_t available = self->readFill - self->readPos;
        self->readPos +=
            static_cast<uint32_t>(expand(first, lineLen, lines, state, self->readBuf + self->readPos, available));
    }
    return state.line;
}

}  // namespace

uint32_t QIV_CALL ReadLines(PlugStruct* self, uint32_t count, uint8_t** rows, int32_t stride) {
    if (self == nullptr || rows == nullptr || self->phase != Phase::Described) return 0;
    const pcx::ReadPlan& plan = self->readPlan;
    // Rows with no gap between them take the expansion that runs on across the rows' ends.
    if (plan.expandLines != nullptr && stride > 0 && static_cast<uint32_t>(stride) == plan.lineBytes)
        return decodeRowsEndToEnd(self, plan.expandLines, plan.lineBytes, count, *rows);
    const bool manyRows = uint64_t{count} * plan.rowBytes > pcx::kManyRowsBytes;
    const pcx::UnpackFn unpack = manyRows ? plan.unpackMany : plan.unpack;
    uint8_t* row = *rows;
    uint32_t complete = 0;
    for (uint32_t r = 0; r < count; r++, row += stride) {
        uint8_t* line = plan.expandIntoRow ? row : self->lineBuf;
        if (decodeScanline(self, plan.expand, plan.lineBytes, line)) complete++;
        if (unpack != nullptr) unpack(plan.shape, line, row);
    }
    if (unpack != plan.unpack) pcx::orderStreamingStores();
    return complete;
}
