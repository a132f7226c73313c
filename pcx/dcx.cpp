/*
 * Reads and writes the page table at the front of a multi-page file. Parsing first counts slots up
 * to the ending 0, then checks each offset and derives page sizes from neighbouring offsets.
 * Building runs the other way, summing page sizes into offsets. Both go through byte-wise
 * little-endian helpers, so neither host byte order nor alignment matters.
 */
#include "pcx/dcx.h"

#include <cstring>

namespace pcx {
namespace {

uint32_t loadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void storeU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Zeroes pageCount so that entries already filled in before a later slot failed are not counted as
// pages.
void refuse(DcxTable& table, DcxRefusal refusal, uint32_t slot) {
    table.refusal = refusal;
    table.pageCount = 0;
    table.failedSlot = slot;
}

}  // namespace

const char* dcxRefusalText(DcxRefusal refusal) {
    switch (refusal) {
        case DcxRefusal::None: return "none";
        case DcxRefusal::NotDcx: return "not a DCX file";
        case DcxRefusal::TableCutShort: return "the page table is cut short";
        case DcxRefusal::NoPages: return "the page table lists no pages";
        case DcxRefusal::TooManyPages: return "the page table lists more than 1023 pages";
        case DcxRefusal::OffsetInsideTable: return "a page offset points inside the page table";
        case DcxRefusal::OffsetPastEnd: return "a page offset points past the end of the file";
        case DcxRefusal::OffsetsNotIncreasing: return "page offsets not increasing";
    }
    return "unknown";
}

// The size test must come first: it keeps the four-byte load inside the buffer.
bool startsAsDcx(const uint8_t* bytes, size_t size) {
    return size >= kDcxMagicSize && loadU32(bytes) == kDcxMagic;
}

void parseDcxTable(const uint8_t* bytes, size_t size, uint64_t fileSize, DcxTable& table) {
    table.refusal = DcxRefusal::None;
    table.pageCount = 0;
    table.failedSlot = 0;
    // Bytes beyond the stated file size must not count as table. The cast loses nothing, since
    // fileSize is below a size_t here.
    if (size > fileSize) size = static_cast<size_t>(fileSize);
    if (!startsAsDcx(bytes, size)) return refuse(table, DcxRefusal::NotDcx, 0);
    // Count the offsets up to the 0 (or the last slot) first: where the slots end is where the
    // first page may start.
    uint32_t count = 0;
    bool ended = false;
    for (size_t slot = 0; slot < kDcxTableSlots; slot++) {
        const size_t at = kDcxMagicSize + slot * kDcxSlotSize;
        // With 8 bytes and a nonzero first offset, slot 1 would need bytes 8 to 11, so the refusal
        // names slot 2.
        if (at + kDcxSlotSize > size) return refuse(table, DcxRefusal::TableCutShort, static_cast<uint32_t>(slot + 1));
        if (loadU32(bytes + at) == 0) {
            ended = true;
            break;
        }
        count++;
    }
    if (count == 0) return refuse(table, DcxRefusal::NoPages, 1);
    // Must precede the loop below: 1024 offsets would overrun pages, which holds 1023.
    if (!ended) return refuse(table, DcxRefusal::TooManyPages, static_cast<uint32_t>(kDcxTableSlots));
    // The extra slot is the ending 0: two pages give 4 + 3 * 4 = 16, the lowest offset accepted.
    const uint64_t slotsEnd = kDcxMagicSize + uint64_t{count + 1} * kDcxSlotSize;
    uint64_t previous = 0;
    for (uint32_t k = 0; k < count; k++) {
        const uint64_t offset = loadU32(bytes + kDcxMagicSize + size_t{k} * kDcxSlotSize);
        if (offset < slotsEnd) return refuse(table, DcxRefusal::OffsetInsideTable, k + 1);
        if (offset >= fileSize) return refuse(table, DcxRefusal::OffsetPastEnd, k + 1);
        if (k > 0 && offset <= previous) return refuse(table, DcxRefusal::OffsetsNotIncreasing, k + 1);
        table.pages[k].offset = offset;
        // A page's size is known only once the next offset has proved larger, so the subtraction
        // cannot wrap.
        if (k > 0) table.pages[k - 1].size = offset - previous;
        previous = offset;
    }
    table.pages[count - 1].size = fileSize - previous;
    table.pageCount = count;
}

bool buildDcxTable(const uint64_t* pageSizes, size_t pageCount, uint8_t (&out)[kDcxTableBytes]) {
    if (pageCount == 0 || pageCount > kDcxMostPages) return false;
    // Slots left at zero end the table; the page limit guarantees at least one.
    std::memset(out, 0, sizeof out);
    storeU32(out, kDcxMagic);
    constexpr uint64_t kOffsetLimit = uint64_t{1} << 32;
    // Sizes 10 and 20 give offsets 4100 and 4110.
    uint64_t offset = kDcxTableBytes;
    for (size_t k = 0; k < pageCount; k++) {
        // Each size is checked before it is added, so the sum stays below 2^33 and cannot wrap.
        if (pageSizes[k] == 0 || offset >= kOffsetLimit || pageSizes[k] >= kOffsetLimit) return false;
        storeU32(out + kDcxMagicSize + k * kDcxSlotSize, static_cast<uint32_t>(offset));
        offset += pageSizes[k];
    }
    return true;
}

}  // namespace pcx
