// Work bounded by the data: ReadLines calls the stream only for bytes it goes on to decode, a dry
// stream is never polled again, and a file is rejected (or runs dry) after the same reads and the
// same memory whatever size its header claims. Counted through the stream's call log and the
// stand-in's heap figures; nothing here is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/layout_fixtures.h"
#include "testhost/testhost.h"

namespace {

using fixtures::Bytes;
using testhost::FaultPlan;
using testhost::FaultyStream;
using testhost::Library;
using testhost::StreamCall;

constexpr int32_t kReadBlock = 8192;
constexpr size_t kTrailerBytes = 769;

Library& lib() { return testhost::sharedLibrary(); }

// An instance over `stream`, opened and described; null when either failed.
struct Opened {
    PlugStruct* instance = nullptr;
    ImageInfo info{};
    ImageDesc desc{};
    uint32_t rowBytes = 0;
};

Opened openAndDescribe(HostStream* stream) {
    Opened o;
    o.instance = lib().getPlugStruct(stream, PlugModeRead, FormatIdPcx);
    if (!o.instance) return o;
    const PlugOps* ops = plugOps(o.instance);
    o.info.structSize = sizeof o.info;
    if (!ops->openRead(o.instance, &o.info) || !ops->getImageDesc(o.instance, &o.desc)) {
        ops->close(o.instance);
        o.instance = nullptr;
        return o;
    }
    o.rowBytes = testhost::rowBytesFor(o.info, o.desc);
    return o;
}

// Reads every row, `batch` rows a call.
uint32_t readAllRows(const Opened& o, uint32_t batch, std::vector<uint8_t>& pixels) {
    pixels.assign(size_t{o.rowBytes} * o.desc.height, 0);
    uint32_t rows = 0;
    for (uint32_t y = 0; y < o.desc.height; y += batch) {
        uint8_t* row = pixels.data() + size_t{y} * o.rowBytes;
        uint32_t n = std::min(batch, o.desc.height - y);
        rows += plugOps(o.instance)->readLines(o.instance, n, &row, static_cast<int32_t>(o.rowBytes));
    }
    return rows;
}

std::vector<StreamCall> callsFrom(const FaultyStream& stream, size_t first) {
    return {stream.calls().begin() + static_cast<std::ptrdiff_t>(first), stream.calls().end()};
}

// ReadLines reads blocks of 8192 only as the decoding needs them: no seeks or writes, no read
// that delivers nothing while data remains, no more reads than the coded rows take, and the same
// reads whether the rows are asked for one at a time or all at once.
TEST(BoundedWork, ReadLinesReadsOnlyWhatItDecodes) {
    constexpr uint32_t kWidth = 301, kHeight = 97;
    for (const auto& layout : fixtures::kReadLayouts)
        for (int32_t perRead : {0, 1000, 1}) {
            const Bytes file = fixtures::smallFile(layout, kWidth, kHeight);
            const size_t codedRows = file.size() - pcx::kHeaderSize - (layout.trailer ? kTrailerBytes : 0);
            const size_t delivers = perRead > 0 ? static_cast<size_t>(perRead) : kReadBlock;
            const size_t readsNeeded = (codedRows + delivers - 1) / delivers;
            size_t readsSeen[2] = {};
            for (uint32_t batch : {1u, kHeight}) {
                SCOPED_TRACE(std::string(layout.name) + ", at most " + std::to_string(perRead) +
                             " bytes a read, rows per call " + std::to_string(batch));
                FaultPlan plan;
                plan.maxBytesPerRead = perRead;
                FaultyStream stream(file, plan);
                Opened o = openAndDescribe(stream.host());
                ASSERT_NE(o.instance, nullptr);
                const size_t first = stream.calls().size();
                std::vector<uint8_t> pixels;
                EXPECT_EQ(readAllRows(o, batch, pixels), kHeight);
                plugOps(o.instance)->close(o.instance);

                const std::vector<StreamCall> calls = callsFrom(stream, first);
                size_t delivered = 0;
                for (const StreamCall& c : calls) {
                    ASSERT_EQ(c.kind, StreamCall::Read) << "ReadLines sought or wrote";
                    EXPECT_EQ(c.arg1, kReadBlock);
                    EXPECT_GT(c.result, 0) << "polled while data remained";
                    delivered += static_cast<size_t>(std::max(c.result, 0));
                }
                EXPECT_LE(calls.size(), readsNeeded);
                EXPECT_LE(delivered, file.size() - pcx::kHeaderSize);
                readsSeen[batch == 1 ? 0 : 1] = calls.size();
            }
            EXPECT_EQ(readsSeen[0], readsSeen[1]) << layout.name << ": reads depend on rows per call";
        }
}

// Once a read has delivered nothing (0 or -1) the stream is not called again, however many more
// rows the host asks for.
TEST(BoundedWork, DryStreamIsNeverPolledAgain) {
    constexpr uint32_t kWidth = 301, kHeight = 97;
    for (const auto& layout : fixtures::kReadLayouts)
        for (int32_t endResult : {0, -1}) {
            SCOPED_TRACE(std::string(layout.name) + ", end read " + std::to_string(endResult));
            Bytes file = fixtures::smallFile(layout, kWidth, kHeight);
            file.resize(pcx::kHeaderSize + (file.size() - pcx::kHeaderSize) / 2);
            if (layout.trailer) testsupport::appendTrailer(file, testsupport::colourRgb());
            FaultPlan plan;
            plan.resultAtEnd = endResult;
            plan.maxBytesPerRead = 3000;
            FaultyStream stream(file, plan);
            Opened o = openAndDescribe(stream.host());
            ASSERT_NE(o.instance, nullptr);
            const size_t first = stream.calls().size();
            std::vector<uint8_t> pixels;
            EXPECT_LT(readAllRows(o, 1, pixels), kHeight);
            for (int again = 0; again < 20; again++) {
                uint8_t* row = pixels.data();
                EXPECT_EQ(plugOps(o.instance)->readLines(o.instance, 5, &row, static_cast<int32_t>(o.rowBytes)), 0u);
            }
            plugOps(o.instance)->close(o.instance);

            const std::vector<StreamCall> calls = callsFrom(stream, first);
            ASSERT_FALSE(calls.empty());
            for (size_t i = 0; i + 1 < calls.size(); i++) EXPECT_GT(calls[i].result, 0) << "read " << i;
            EXPECT_LE(calls.back().result, 0);
            EXPECT_EQ(stream.readCallsAfterEnd(), 0u);
        }
}

// What OpenRead did to the stream and the heap.
struct OpenEffort {
    int32_t result = 0;
    std::vector<StreamCall> calls;
    uint64_t allocCalls = 0;
    uint64_t peakGrowth = 0;
};

OpenEffort openEffort(const Bytes& file) {
    OpenEffort e;
    FaultyStream stream(file, FaultPlan{});
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    if (!instance) return e;
    const size_t first = stream.calls().size();
    lib().resetStats();
    const QivHeapStats before = lib().heapStats();
    ImageInfo info{};
    info.structSize = sizeof info;
    e.result = plugOps(instance)->openRead(instance, &info);
    const QivHeapStats after = lib().heapStats();
    e.calls = callsFrom(stream, first);
    e.allocCalls = after.allocCalls;
    e.peakGrowth = after.peakBytes - before.liveBytes;
    plugOps(instance)->close(instance);
    return e;
}

bool sameCalls(const std::vector<StreamCall>& a, const std::vector<StreamCall>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].kind != b[i].kind || a[i].arg1 != b[i].arg1 || a[i].arg2 != b[i].arg2 || a[i].result != b[i].result)
            return false;
    return true;
}

// A header the reader refuses is refused after the same stream calls and with no memory taken,
// whether it claims a tiny image or the largest one its fields can state.
TEST(BoundedWork, RejectionDoesNotDependOnTheClaimedSize) {
    if (lib().stats == nullptr) GTEST_SKIP() << "no stand-in control";
    struct Row {
        const char* name;
        void (*spoil)(pcx::Header&);
    };
    const Row rows[] = {
        {"3 bits per pixel", [](pcx::Header& h) { h.bitsPerPixel = 3; }},
        {"no planes", [](pcx::Header& h) { h.nPlanes = 0; }},
        {"Xmax two below Xmin", [](pcx::Header& h) { h.xmin = static_cast<uint16_t>(h.xmax + 2); }},
        {"Ymax two below Ymin", [](pcx::Header& h) { h.ymin = static_cast<uint16_t>(h.ymax + 2); }},
    };
    const Bytes body(64, 0x11);
    for (const Row& row : rows) {
        pcx::Header small = testsupport::makeHeader(8, 1, 13, 5);
        pcx::Header huge = small;
        huge.xmax = 0xFFFD;
        huge.ymax = 0xFFFD;
        huge.bytesPerLine = 0xFFFF;
        row.spoil(small);
        row.spoil(huge);
        const OpenEffort a = openEffort(testsupport::pcxFile(small, body));
        const OpenEffort b = openEffort(testsupport::pcxFile(huge, body));
        EXPECT_EQ(a.result, 0) << row.name;
        EXPECT_EQ(b.result, 0) << row.name;
        EXPECT_TRUE(sameCalls(a.calls, b.calls)) << row.name << ": different reads for a larger claim";
        EXPECT_EQ(a.allocCalls, 0u) << row.name;
        EXPECT_EQ(b.allocCalls, 0u) << row.name;
        EXPECT_EQ(b.peakGrowth, 0u) << row.name;
    }
}

// A file that claims 65535 rows but holds a few bytes opens with the memory of a 5-row one, and
// asking for all its rows costs one read that delivers and one that does not.
TEST(BoundedWork, ClaimedHeightCostsNothingBeyondTheData) {
    if (lib().stats == nullptr) GTEST_SKIP() << "no stand-in control";
    const Bytes body = {0xC5, 0x21, 0x22, 0x23};
    pcx::Header few = testsupport::makeHeader(8, 3, 13, 5);
    pcx::Header many = testsupport::makeHeader(8, 3, 13, 65535);
    const OpenEffort a = openEffort(testsupport::pcxFile(few, body));
    const OpenEffort b = openEffort(testsupport::pcxFile(many, body));
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(a.allocCalls, b.allocCalls);
    EXPECT_EQ(a.peakGrowth, b.peakGrowth);
    EXPECT_TRUE(sameCalls(a.calls, b.calls));

    FaultyStream stream(testsupport::pcxFile(many, body), FaultPlan{});
    Opened o = openAndDescribe(stream.host());
    ASSERT_NE(o.instance, nullptr);
    ASSERT_EQ(o.desc.height, 65535u);
    const size_t first = stream.calls().size();
    std::vector<uint8_t> row(o.rowBytes, 0xEE);
    uint8_t* only = row.data();
    lib().resetStats();
    // Stride 0: every row lands in the same host buffer.
    EXPECT_EQ(plugOps(o.instance)->readLines(o.instance, 65535, &only, 0), 0u);
    EXPECT_EQ(lib().heapStats().allocCalls, 0u);
    EXPECT_EQ(callsFrom(stream, first).size(), 2u);
    // True colour delivers three bytes a pixel; the rest of the host's row is its own.
    EXPECT_TRUE(std::all_of(row.begin(), row.begin() + 3 * 13, [](uint8_t v) { return v == 0; })) << "last row not 0";
    plugOps(o.instance)->close(o.instance);
}

}  // namespace
