// DCX: several PCX pages in one file.
//
//   offset 0      magic, 987654321 as a little-endian 32-bit number (bytes B1 68 DE 3A)
//   offset 4      page table: up to 1024 little-endian 32-bit offsets, ended by a 0 offset or by
//                 the table's last slot; at most 1023 pages, so a full table ends with its 0
//   offset k      page: a complete PCX file, running to the next page's offset (the last page:
//                 to the end of the file)
//
// Writers keep the whole 1024-slot table (4100 bytes) before the first page; readers take the
// table up to its 0. The table is input like any other: every offset must lie past the slots
// read (the 0 included), inside the file, and above the one before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcx {

constexpr uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
constexpr size_t kDcxMagicSize = 4;
constexpr size_t kDcxSlotSize = 4;
constexpr size_t kDcxTableSlots = 1024;
constexpr size_t kDcxMostPages = kDcxTableSlots - 1;                                 // 1023
constexpr size_t kDcxTableBytes = kDcxMagicSize + kDcxTableSlots * kDcxSlotSize;     // 4100
static_assert(kDcxTableBytes == 4100, "magic and 1024 slots");

// One value per check a page table can fail.
enum class DcxRefusal : uint8_t {
    None = 0,
    NotDcx,                // the file does not start with the magic
    TableCutShort,         // the file ends inside the table, before its 0
    NoPages,               // the first offset is 0
    TooManyPages,          // all 1024 slots hold an offset: no room for the 0 that ends 1023 pages
    OffsetInsideTable,     // a page starts before the end of the table's slots
    OffsetPastEnd,         // a page starts at or after the end of the file
    OffsetsNotIncreasing,  // a page starts at or before the page before it
};

// A short text for tools and tests, such as "page offsets not increasing".
const char* dcxRefusalText(DcxRefusal refusal);

// Where a page lies in the file.
struct DcxPage {
    uint64_t offset;
    uint64_t size;
};

struct DcxTable {
    DcxRefusal refusal;
    uint32_t pageCount;                // meaningful when refusal is None
    uint32_t failedSlot;               // the 1-based slot (page number) that failed an offset check
    DcxPage pages[kDcxMostPages];
    bool ok() const { return refusal == DcxRefusal::None; }
};

// True when the bytes start with the DCX magic.
bool startsAsDcx(const uint8_t* bytes, size_t size);

// The page table of a file of fileSize bytes, given its first bytes (at least
// min(fileSize, kDcxTableBytes) of them; more are ignored).
void parseDcxTable(const uint8_t* bytes, size_t size, uint64_t fileSize, DcxTable& table);

// The 4100 bytes a DCX writer puts first, for pages of the given sizes laid end to end after
// them. False when the pages cannot be written: none, more than kDcxMostPages, an empty page, a
// page that would start at or past 4 GiB (offsets are 32 bits), or a page of 4 GiB or more.
bool buildDcxTable(const uint64_t* pageSizes, size_t pageCount, uint8_t (&out)[kDcxTableBytes]);

}  // namespace pcx
