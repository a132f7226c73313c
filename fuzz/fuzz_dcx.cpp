// Fuzz target: the DCX page table, the one place pcxtool takes page offsets from a file.
//  - Parse (mode bit 0 clear): the input's bytes as the start of a file of their size (or, with
//    mode bit 1, of their size plus an input-chosen number of bytes past them, as a large file's
//    first bytes are given). The result must equal a plain reading of the table, and accepted
//    pages must lie after the slots, inside the file, in order, and end to end up to its end.
//  - Build (mode bit 0 set): input-chosen page sizes (two bytes each, up to 1100 pages, 0 among
//    them) written as a table and parsed back must give those pages, or be refused exactly when
//    they cannot be written.
//
// Input: mode byte, for parse with bit 1 four bytes of extra file size, then the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcx/dcx.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}
void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The table read the plainest way: every slot up to the 0, then every offset against the rules.
struct Reference {
    pcx::DcxRefusal refusal = pcx::DcxRefusal::None;
    std::vector<uint64_t> offsets;
};

Reference referenceParse(const uint8_t* b, size_t n, uint64_t fileSize) {
    Reference r;
    if (n > fileSize) n = static_cast<size_t>(fileSize);
    if (n < 4 || le32(b) != 987654321u) return {pcx::DcxRefusal::NotDcx, {}};
    std::vector<uint64_t> slots;
    bool ended = false;
    for (size_t at = 4; slots.size() < 1024; at += 4) {
        if (at + 4 > n) return {pcx::DcxRefusal::TableCutShort, {}};
        uint32_t v = le32(b + at);
        if (v == 0) {
            ended = true;
            break;
        }
        slots.push_back(v);
    }
    if (slots.empty()) return {pcx::DcxRefusal::NoPages, {}};
    if (!ended) return {pcx::DcxRefusal::TooManyPages, {}};
    for (size_t k = 0; k < slots.size(); k++) {
        if (slots[k] < 4 + 4 * (slots.size() + 1)) return {pcx::DcxRefusal::OffsetInsideTable, {}};
        if (slots[k] >= fileSize) return {pcx::DcxRefusal::OffsetPastEnd, {}};
        if (k > 0 && slots[k] <= slots[k - 1]) return {pcx::DcxRefusal::OffsetsNotIncreasing, {}};
    }
    r.offsets = slots;
    return r;
}

pcx::DcxTable table;  // large: kept out of the stack

void parseMode(const uint8_t* data, size_t size, uint64_t extra) {
    const uint64_t fileSize = size + extra;
    pcx::parseDcxTable(data, size, fileSize, table);
    const Reference ref = referenceParse(data, size, fileSize);
    require(table.refusal == ref.refusal, "refusal differs from the reference");
    if (!table.ok()) {
        require(table.pageCount == 0, "a refused table lists pages");
        return;
    }
    require(table.pageCount == ref.offsets.size() && table.pageCount <= pcx::kDcxMostPages, "page count");
    uint64_t end = table.pages[0].offset;
    require(end >= pcx::kDcxMagicSize + (uint64_t{table.pageCount} + 1) * pcx::kDcxSlotSize, "page inside the slots");
    for (uint32_t k = 0; k < table.pageCount; k++) {
        require(table.pages[k].offset == ref.offsets[k], "offset differs from the reference");
        require(table.pages[k].offset == end && table.pages[k].size > 0, "pages not end to end");
        end += table.pages[k].size;
    }
    require(end == fileSize, "the last page does not end at the end of the file");
}

void buildMode(const uint8_t* data, size_t size) {
    std::vector<uint64_t> sizes;
    for (size_t at = 0; at + 2 <= size && sizes.size() < 1100; at += 2)
        sizes.push_back(uint64_t{data[at]} | uint64_t{data[at + 1]} << 8);
    // A large first page, when the first byte says so, takes the last pages near 4 GiB.
    if (!sizes.empty() && (sizes[0] & 1)) sizes[0] <<= 17;
    uint8_t out[pcx::kDcxTableBytes];
    const bool built = pcx::buildDcxTable(sizes.data(), sizes.size(), out);
    bool writable = !sizes.empty() && sizes.size() <= pcx::kDcxMostPages;
    uint64_t total = pcx::kDcxTableBytes;
    for (uint64_t s : sizes) {
        if (s == 0 || s >= (uint64_t{1} << 32) || total >= (uint64_t{1} << 32)) writable = false;
        total += s;
    }
    require(built == writable, "built a table it cannot write, or refused one it can");
    if (!built) return;
    pcx::parseDcxTable(out, sizeof out, total, table);
    require(table.ok() && table.pageCount == sizes.size(), "a built table does not parse");
    for (size_t k = 0; k < sizes.size(); k++) require(table.pages[k].size == sizes[k], "page size differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++, size--;
    if (mode & 1) {
        buildMode(data, size);
        return 0;
    }
    uint64_t extra = 0;
    if (mode & 2) {
        if (size < 4) return 0;
        extra = le32(data);
        data += 4, size -= 4;
    }
    parseMode(data, size, extra);
    return 0;
}
