// The DCX page table: each check a table can fail as a row, and the table a writer puts first.
#include <gtest/gtest.h>

#include <vector>

#include "pcx/dcx.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the least significant byte first, so 5000 (0x1388) becomes 88 13 00 00.
void put32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The magic, then the slots as given (a 0 is not added).
Bytes table(std::initializer_list<uint32_t> slots) {
    Bytes b;
    put32(b, pcx::kDcxMagic);
    for (uint32_t s : slots) put32(b, s);
    return b;
}

TEST(Dcx, ParsesTheTable) {
    // 1023 offsets and the ending 0 fill all 1024 slots: 4 + 4 * 1024 = 4100 bytes, so offsets
    // from 5000 on lie clear of the table.
    Bytes full = table({});
    for (uint32_t k = 0; k < pcx::kDcxMostPages; k++) put32(full, 5000 + k);
    put32(full, 0);
    // All 1024 slots hold an offset and no ending 0 follows, so the refusal is expected at slot
    // 1024.
    Bytes noEnd = table({});
    for (uint32_t k = 0; k < pcx::kDcxTableSlots; k++) put32(noEnd, 5000 + k);
    // The lowest offset accepted depends on the slots in use: {12, 0} takes 4 + 2 * 4 = 12 bytes,
    // so a page may start at 12 but not at 8.
    struct Row {
        const char* name;
        Bytes bytes;
        // Given apart from the bytes, which hold only the table. The last page runs to this size:
        // offset 12 in a file of 100 gives 88 bytes.
        uint64_t fileSize;
        pcx::DcxRefusal refusal;
        // Counted from 1, with 0 where no slot is at fault. For a table cut short it is the first
        // slot that could not be read: 3 after {12, 20}.
        uint32_t failedSlot;
        // Left empty in an accepted row only for the 1023 pages, which the loop checks by formula.
        std::vector<pcx::DcxPage> pages;
    } rows[] = {
        {"one page after a compact table", table({12, 0}), 100, pcx::DcxRefusal::None, 0, {{12, 88}}},
        {"three pages after the writers' 4100 bytes", table({4100, 4300, 4301, 0}), 5000, pcx::DcxRefusal::None, 0,
         {{4100, 200}, {4300, 1}, {4301, 699}}},
        {"a last page of one byte", table({12, 0}), 13, pcx::DcxRefusal::None, 0, {{12, 1}}},
        {"1023 pages", full, 6100, pcx::DcxRefusal::None, 0, {}},
        {"no magic", Bytes{0x0A, 5, 1, 8, 0, 0, 0, 0}, 8, pcx::DcxRefusal::NotDcx, 0, {}},
        {"magic cut short", Bytes{0xB1, 0x68, 0xDE}, 3, pcx::DcxRefusal::NotDcx, 0, {}},
        {"magic alone", table({}), 4, pcx::DcxRefusal::TableCutShort, 1, {}},
        {"no 0 before the end", table({12, 20}), 12, pcx::DcxRefusal::TableCutShort, 3, {}},
        {"no pages", table({0}), 100, pcx::DcxRefusal::NoPages, 1, {}},
        {"1024 pages", noEnd, 7000, pcx::DcxRefusal::TooManyPages, 1024, {}},
        {"offset inside the slots", table({8, 0}), 100, pcx::DcxRefusal::OffsetInsideTable, 1, {}},
        {"offset on the ending 0", table({16, 8, 0}), 100, pcx::DcxRefusal::OffsetInsideTable, 2, {}},
        {"offset at the end", table({12, 0}), 12, pcx::DcxRefusal::OffsetPastEnd, 1, {}},
        {"offset past the end", table({20, 0xFFFFFFFF, 0}), 100, pcx::DcxRefusal::OffsetPastEnd, 2, {}},
        {"decreasing offsets", table({50, 40, 0}), 100, pcx::DcxRefusal::OffsetsNotIncreasing, 2, {}},
        {"a repeated offset", table({50, 60, 60, 0}), 100, pcx::DcxRefusal::OffsetsNotIncreasing, 3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pcx::DcxTable t;
        pcx::parseDcxTable(r.bytes.data(), r.bytes.size(), r.fileSize, t);
        EXPECT_EQ(t.refusal, r.refusal) << pcx::dcxRefusalText(t.refusal);
        EXPECT_EQ(t.failedSlot, r.failedSlot);
        // A refusal must leave no pages behind, even when earlier slots were good, as in {50, 60,
        // 60, 0}.
        if (r.refusal != pcx::DcxRefusal::None) {
            EXPECT_EQ(t.pageCount, 0u);
            continue;
        }
        if (r.pages.empty()) {
            // An ASSERT, since the lines below index the last page. It starts at 6022 and has the
            // remaining 78 bytes.
            ASSERT_EQ(t.pageCount, pcx::kDcxMostPages);
            EXPECT_EQ(t.pages[1022].offset, 5000u + 1022);
            EXPECT_EQ(t.pages[1022].size, 6100u - 5000 - 1022);
            continue;
        }
        ASSERT_EQ(t.pageCount, r.pages.size());
        for (size_t k = 0; k < r.pages.size(); k++) {
            EXPECT_EQ(t.pages[k].offset, r.pages[k].offset) << "page " << k + 1;
            EXPECT_EQ(t.pages[k].size, r.pages[k].size) << "page " << k + 1;
        }
    }
}

TEST(Dcx, BuildsTheTableItParses) {
    const uint64_t sizes[] = {300, 1, 4096};
    uint8_t out[pcx::kDcxTableBytes];
    ASSERT_TRUE(pcx::buildDcxTable(sizes, 3, out));
    // The first page follows the whole 4100-byte table however few slots are used; then 4100 + 300
    // = 4400 and 4400 + 1 = 4401.
    const Bytes start = table({4100, 4400, 4401, 0});
    EXPECT_TRUE(std::equal(start.begin(), start.end(), out));
    // The buffer starts uninitialised, so the builder itself must clear the unused slots.
    for (size_t k = start.size(); k < sizeof out; k++) ASSERT_EQ(out[k], 0) << k;
    pcx::DcxTable t;
    pcx::parseDcxTable(out, sizeof out, pcx::kDcxTableBytes + 300 + 1 + 4096, t);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.pageCount, 3u);
    EXPECT_EQ(t.pages[2].size, 4096u);
}

TEST(Dcx, RefusesTablesItCannotWrite) {
    uint8_t out[pcx::kDcxTableBytes];
    const std::vector<uint64_t> tooMany(pcx::kDcxMostPages + 1, 10);
    // The second page of pastFourGiB would start at exactly 2^32, one more than a 32-bit slot
    // holds. In lastAtFourGiBLess1 it starts at 2^32 - 1, which fits, so only its size can cause
    // the refusal.
    const uint64_t empty[] = {10, 0}, pastFourGiB[] = {(uint64_t{1} << 32) - pcx::kDcxTableBytes, 10},
                   lastAtFourGiBLess1[] = {(uint64_t{1} << 32) - pcx::kDcxTableBytes - 1, uint64_t{1} << 40};
    EXPECT_FALSE(pcx::buildDcxTable(empty, 0, out));
    EXPECT_FALSE(pcx::buildDcxTable(tooMany.data(), tooMany.size(), out));
    // The same sizes with one page fewer pass, which pins the limit from both sides.
    EXPECT_TRUE(pcx::buildDcxTable(tooMany.data(), pcx::kDcxMostPages, out));
    EXPECT_FALSE(pcx::buildDcxTable(empty, 2, out));
    EXPECT_FALSE(pcx::buildDcxTable(pastFourGiB, 2, out));
    EXPECT_FALSE(pcx::buildDcxTable(lastAtFourGiBLess1, 2, out));  // a page of 2^40 bytes
}

}  // namespace
