// Headers and file ends that have broken other PCX decoders (heap overflows from BytesPerLine,
// width and planes that disagree, short files, missing palettes), each through the real plug-in.
// Every row says whether the file is refused or what it opens as and which rows come out. Rows
// are allocated to exactly the size a host is told to give (three bytes a pixel for true colour,
// the scanline for 8 bits, else a byte a pixel), so the sanitizer and Valgrind runs see any byte
// written past them; the rows are read one call each and again all in one call.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testhost/testhost.h"
#include "tests/support/pcx_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::codeLiterally;
using testsupport::makeHeader;
using testsupport::pcxFile;

enum class Outcome {
    NoInstance,  // GetPlugStruct refuses the stream
    Refused,     // OpenRead returns 0
    Opens,
};

struct ExpectedRow {
    Bytes start;    // the row's first bytes; every later byte of the row is 0
    bool complete;  // decoded from file data (ReadLines counts it)
};

struct Case {
    std::string name;
    Bytes file;
    Outcome outcome = Outcome::Opens;
    uint32_t width = 0, height = 0, lineBytes = 0;
    size_t rowBytes = 0;  // what the host is told each row must hold
    std::vector<ExpectedRow> rows;
    uint32_t colorType = 0;
    int paletteEntries = -1;  // -1: not checked; 0: no palette
    Bytes paletteRgb;         // when given, the palette's red, green, blue
};

Case opens(std::string name, Bytes file, uint32_t width, uint32_t height, uint32_t lineBytes, size_t rowBytes,
           std::vector<ExpectedRow> rows, uint32_t colorType, int paletteEntries, Bytes paletteRgb = {}) {
    Case k;
    k.name = std::move(name);
    k.file = std::move(file);
    k.outcome = Outcome::Opens;
    k.width = width;
    k.height = height;
    k.lineBytes = lineBytes;
    k.rowBytes = rowBytes;
    k.rows = std::move(rows);
    k.colorType = colorType;
    k.paletteEntries = paletteEntries;
    k.paletteRgb = std::move(paletteRgb);
    return k;
}

Case refused(std::string name, Bytes file, Outcome outcome = Outcome::Refused) {
    Case k;
    k.name = std::move(name);
    k.file = std::move(file);
    k.outcome = outcome;
    return k;
}

pcx::Header grey8(uint32_t width, uint32_t height) {
    pcx::Header h = makeHeader(8, 1, width, height);
    h.paletteInfo = pcx::kPaletteInfoGrey;
    return h;
}

pcx::Header withBytesPerLine(pcx::Header h, uint16_t bytesPerLine) {
    h.bytesPerLine = bytesPerLine;
    return h;
}

Bytes withTrailer(Bytes file, uint8_t marker, const Bytes& rgb) {
    file.push_back(marker);
    file.insert(file.end(), rgb.begin(), rgb.end());
    return file;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    const Bytes none;

    // Width far above what BytesPerLine holds: the pixels the scanline lacks are 0.
    c.push_back(opens("mono width 4000, BytesPerLine 2",
                 pcxFile(withBytesPerLine(makeHeader(1, 1, 4000, 2), 2), codeLiterally({0xFF, 0x00, 0x0F, 0xF0})),
                 4000, 2, 2, 4000,
                 {{{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                  {{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, true}},
                 ColorIndexed, 2));
    c.push_back(opens("8-bit width 4000, BytesPerLine 2: rows hold only the scanline",
                 pcxFile(withBytesPerLine(grey8(4000, 2), 2), {0x11, 0x22, 0x33, 0x44}), 4000, 2, 2, 2,
                 {{{0x11, 0x22}, true}, {{0x33, 0x44}, true}}, ColorGray, 0));
    c.push_back(opens("true colour width 1000, BytesPerLine 2",
                 pcxFile(withBytesPerLine(makeHeader(8, 3, 1000, 1), 2), {0x10, 0x11, 0x20, 0x21, 0x30, 0x31}),
                 1000, 1, 6, 3000, {{{0x30, 0x20, 0x10, 0x31, 0x21, 0x11}, true}}, ColorRgb, 0));
    c.push_back(opens("planar 16 colours width 100, BytesPerLine 1",
                 pcxFile(withBytesPerLine(makeHeader(1, 4, 100, 1), 1), {0x80, 0x80, 0x00, 0x80}), 100,
                 1, 4, 100, {{{11, 0, 0, 0, 0, 0, 0, 0}, true}}, ColorIndexed, 16));
    c.push_back(opens("planar 16 colours, BytesPerLine 65535 over 4 planes, 3 bytes of data",
                 pcxFile(withBytesPerLine(makeHeader(1, 4, 8, 1), 65535), {0x80, 0x01, 0x02}), 8, 1,
                 4 * 65535, 8, {{{1}, false}}, ColorIndexed, 16));

    // BytesPerLine 0 and odd.
    c.push_back(opens("8-bit BytesPerLine 0: empty rows, nothing read", pcxFile(withBytesPerLine(grey8(10, 3), 0), {1, 2}),
                 10, 3, 0, 0, {{{}, true}, {{}, true}, {{}, true}}, ColorGray, 0));
    c.push_back(opens("mono BytesPerLine 0: rows of width zeros",
                 pcxFile(withBytesPerLine(makeHeader(1, 1, 10, 2), 0), {0xFF}), 10, 2, 0, 10,
                 {{{}, true}, {{}, true}}, ColorIndexed, 2));
    c.push_back(opens("true colour BytesPerLine 3 (odd)",
                 pcxFile(withBytesPerLine(makeHeader(8, 3, 3, 1), 3), {1, 2, 3, 4, 5, 6, 7, 8, 9}), 3, 1,
                 9, 9, {{{7, 4, 1, 8, 5, 2, 9, 6, 3}, true}}, ColorRgb, 0));
    c.push_back(opens("8-bit BytesPerLine 3 (odd)",
                 pcxFile(withBytesPerLine(grey8(3, 2), 3), codeLiterally({1, 2, 3, 0xC1, 0xC2, 0xFF})),
                 3, 2, 3, 3, {{{1, 2, 3}, true}, {{0xC1, 0xC2, 0xFF}, true}}, ColorGray, 0));

    // Plane counts no layout has.
    c.push_back(refused("NPlanes 0", pcxFile(makeHeader(8, 0, 4, 2), Bytes(8, 1))));
    c.push_back(refused("NPlanes 255 of 1 bit", pcxFile(makeHeader(1, 255, 8, 1), Bytes(255, 1))));
    c.push_back(refused("NPlanes 255 of 8 bits", pcxFile(makeHeader(8, 255, 2, 1), Bytes(510, 1))));

    // Edges: Xmax one below Xmin is width 0; further below is refused; 65536 opens.
    {
        pcx::Header h = withBytesPerLine(grey8(1, 1), 2);
        h.xmin = 10;
        h.xmax = 9;
        c.push_back(opens("Xmax one below Xmin: width 0, rows still hold the scanline", pcxFile(h, {5, 6}),
                     0, 1, 2, 2, {{{5, 6}, true}}, ColorGray, 0));
        h.xmax = 8;
        c.push_back(refused("Xmax two below Xmin", pcxFile(h, {5, 6})));
        h = withBytesPerLine(grey8(2, 1), 2);
        h.ymin = 3;
        h.ymax = 1;
        c.push_back(refused("Ymax two below Ymin", pcxFile(h, {5, 6})));
    }
    {
        pcx::Header h = withBytesPerLine(makeHeader(1, 1, 1, 1), 2);
        h.xmax = 65535;
        c.push_back(opens("width 65536", pcxFile(h, codeLiterally({0xFF, 0x00})), 65536, 1, 2, 65536,
                     {{{1, 1, 1, 1, 1, 1, 1, 1}, true}}, ColorIndexed, 2));
        h = grey8(2, 1);
        h.ymax = 65535;
        c.push_back(opens("height 65536, two rows of data", pcxFile(h, {1, 2, 3, 4}), 2, 65536, 2, 2,
                     {{{1, 2}, true}, {{3, 4}, true}, {{0, 0}, false}}, ColorGray, 0));
    }

    // Trailers: too short for one, and one without its 0x0C.
    c.push_back(opens("8-bit colour file shorter than its trailer", pcxFile(makeHeader(8, 1, 4, 2), {1, 2, 3, 4, 5, 6, 7, 8}),
                 4, 2, 4, 4, {{{1, 2, 3, 4}, true}, {{5, 6, 7, 8}, true}}, ColorIndexed, 256));
    c.push_back(opens("8-bit colour trailer without 0x0C: the last 768 bytes are the palette",
                 withTrailer(pcxFile(makeHeader(8, 1, 2, 1), {5, 6}), 0x00, testsupport::colourRgb()), 2,
                 1, 2, 2, {{{5, 6}, true}}, ColorIndexed, 256, testsupport::colourRgb()));
    c.push_back(opens("8-bit grey with a colour trailer lacking 0x0C stays grey",
                 withTrailer(pcxFile(grey8(2, 1), {5, 6}), 0x00, testsupport::colourRgb()), 2, 1, 2, 2,
                 {{{5, 6}, true}}, ColorGray, 0));

    // Codes at the end of the data.
    c.push_back(opens("count byte as the last byte of the file", pcxFile(grey8(4, 1), {1, 2, 0xC5}), 4, 1, 4,
                 4, {{{1, 2}, false}}, ColorGray, 0));
    c.push_back(opens("runs longer than the line and than the image",
                 pcxFile(grey8(4, 2), {0xC8, 0x07, 0xFF, 0x09}), 4, 2, 4, 4,
                 {{{7, 7, 7, 7}, true}, {{9, 9, 9, 9}, true}, {{}, false}}, ColorGray, 0));
    c.push_back(opens("run crossing from one plane into the next",
                 pcxFile(makeHeader(8, 3, 2, 1), {0xC4, 0x10, 0xC2, 0x20}), 2, 1, 6, 6,
                 {{{0x20, 0x10, 0x10, 0x20, 0x10, 0x10}, true}}, ColorRgb, 0));

    // Files with no image data, or less than a header.
    c.push_back(opens("header only, 8-bit grey", pcxFile(grey8(4, 2), none), 4, 2, 4, 4,
                 {{{}, false}, {{}, false}}, ColorGray, 0));
    c.push_back(opens("header only, true colour", pcxFile(makeHeader(8, 3, 2, 1), none), 2, 1, 6, 6,
                 {{{}, false}}, ColorRgb, 0));
    {
        // PaletteInfo and everything after it missing: read as 0, which counts as colour.
        Bytes cut = pcxFile(grey8(4, 1), none);
        cut.resize(pcx::offset::PaletteInfo);
        c.push_back(opens("header cut before PaletteInfo", cut, 4, 1, 4, 4, {{{}, false}}, ColorIndexed, 256));
    }
    c.push_back(refused("1-byte file 0x0A", {0x0A}));
    c.push_back(refused("1-byte file 0x0B", {0x0B}, Outcome::NoInstance));
    c.push_back(refused("empty file", {}, Outcome::NoInstance));
    return c;
}

// One row per call, each in its own allocation of exactly rowBytes; then all rows in one call.
void readAndCheck(testhost::Library& lib, const Case& k) {
    testhost::MemoryStream stream(k.file);
    PlugStruct* instance = lib.getPlugStruct(stream.host(), 0, FormatIdPcx);
    if (k.outcome == Outcome::NoInstance) {
        EXPECT_EQ(instance, nullptr);
        if (instance) plugOps(instance)->close(instance);
        return;
    }
    ASSERT_NE(instance, nullptr);
    const PlugOps* ops = plugOps(instance);
    ImageInfo info{};
    info.structSize = sizeof info;
    int32_t opened = ops->openRead(instance, &info);
    if (k.outcome == Outcome::Refused) {
        EXPECT_EQ(opened, 0);
        ops->close(instance);
        return;
    }
    ASSERT_EQ(opened, 1);
    ImageDesc desc{};
    ASSERT_EQ(ops->getImageDesc(instance, &desc), 1);
    EXPECT_EQ(desc.width, k.width);
    EXPECT_EQ(desc.height, k.height);
    EXPECT_EQ(desc.lineBytes, k.lineBytes);
    EXPECT_EQ(info.colorType, k.colorType);
    if (k.paletteEntries >= 0) {
        EXPECT_EQ(desc.hasPalette, k.paletteEntries > 0 ? 1u : 0u);
        if (k.paletteEntries > 0) {
            EXPECT_EQ(desc.paletteCount, static_cast<uint32_t>(k.paletteEntries));
        }
    }
    for (size_t e = 0; e < k.paletteRgb.size() / 3; e++) {
        const PaletteEntry& p = desc.palette[e];
        EXPECT_EQ((Bytes{p.red, p.green, p.blue}), (Bytes(k.paletteRgb.begin() + 3 * e, k.paletteRgb.begin() + 3 * e + 3)))
            << "palette entry " << e;
    }

    std::vector<Bytes> got;
    for (size_t y = 0; y < k.rows.size(); y++) {
        std::unique_ptr<uint8_t[]> row(new uint8_t[k.rowBytes]);
        std::fill(row.get(), row.get() + k.rowBytes, uint8_t{0xA5});
        uint8_t* first = row.get();
        uint32_t n = ops->readLines(instance, 1, &first, static_cast<int32_t>(k.rowBytes));
        EXPECT_EQ(n, k.rows[y].complete ? 1u : 0u) << "row " << y;
        got.emplace_back(row.get(), row.get() + k.rowBytes);
    }
    ops->close(instance);
    for (size_t y = 0; y < k.rows.size(); y++) {
        Bytes want = k.rows[y].start;
        want.resize(k.rowBytes, 0);
        EXPECT_EQ(got[y], want) << "row " << y << ": " << testsupport::hexDump(got[y]);
    }

    // The same rows from one call, into one block of exactly all rows.
    testhost::MemoryStream again(k.file);
    instance = lib.getPlugStruct(again.host(), 0, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    ops = plugOps(instance);  // the table lives in the instance: the closed one's is gone
    ASSERT_EQ(ops->openRead(instance, &info), 1);
    ASSERT_EQ(ops->getImageDesc(instance, &desc), 1);
    std::vector<uint8_t> block(k.rowBytes * k.rows.size(), 0xA5);
    uint8_t* first = block.data();
    uint32_t complete = 0;
    for (const ExpectedRow& r : k.rows) complete += r.complete ? 1 : 0;
    EXPECT_EQ(ops->readLines(instance, static_cast<uint32_t>(k.rows.size()), &first, static_cast<int32_t>(k.rowBytes)),
              complete);
    ops->close(instance);
    for (size_t y = 0; y < k.rows.size(); y++)
        EXPECT_EQ(Bytes(block.begin() + y * k.rowBytes, block.begin() + (y + 1) * k.rowBytes), got[y])
            << "row " << y << " read in one call";
}

TEST(HostileFiles, RefusedOrDecodedWithinTheirRows) {
    testhost::Library& lib = testhost::sharedLibrary();
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        QivHeapStats before{};
        if (lib.stats) lib.stats(&before);
        readAndCheck(lib, k);
        if (lib.stats) {
            QivHeapStats after{};
            lib.stats(&after);
            EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "heap blocks left behind";
            EXPECT_EQ(after.liveLocks, before.liveLocks);
        }
    }
}

// A row of 0 bytes (width 0, or an 8-bit scanline of 0 bytes) may come as a null pointer, as a
// host that sizes its rows from the description allocates nothing for them. The reader then
// decodes each scanline (the stream still advances) and touches no row.
TEST(HostileFiles, RowsOfNoBytesMayBeNull) {
    testhost::Library& lib = testhost::sharedLibrary();
    struct NullRowCase {
        const char* name;
        uint8_t bits, planes;
        uint16_t bytesPerLine;
    } cases[] = {
        {"mono", 1, 1, 2},
        {"mono, BytesPerLine 0", 1, 1, 0},
        {"16 colours", 4, 1, 2},
        {"planar 16 colours", 1, 4, 2},
        {"2 bits x 2 planes", 2, 2, 2},
        {"true colour", 8, 3, 2},
        {"true colour, BytesPerLine 0", 8, 3, 0},
        {"256 colours, BytesPerLine 0", 8, 1, 0},
    };
    constexpr uint32_t kRows = 3;
    for (const NullRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        pcx::Header h = withBytesPerLine(makeHeader(c.bits, c.planes, 1, kRows), c.bytesPerLine);
        h.xmin = 10;
        h.xmax = 9;
        testhost::MemoryStream stream(
            pcxFile(h, codeLiterally(Bytes(size_t{c.bytesPerLine} * c.planes * kRows, 0xC7))));
        PlugStruct* instance = lib.getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
        ASSERT_NE(instance, nullptr);
        const PlugOps* ops = plugOps(instance);
        ImageInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(ops->openRead(instance, &info), 1);
        ImageDesc desc{};
        ASSERT_EQ(ops->getImageDesc(instance, &desc), 1);
        EXPECT_EQ(desc.width, 0u);
        uint8_t* row = nullptr;
        EXPECT_EQ(ops->readLines(instance, kRows, &row, 0), kRows) << "every scanline is in the file";
        ops->close(instance);
    }
}

}  // namespace
