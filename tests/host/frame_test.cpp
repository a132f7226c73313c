// The instance frame through the loaded plug-in: creation per mode and format identifier, the
// operation table, the stubs, the two properties, the write-format list, and Close giving back
// every heap block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/layout_fixtures.h"
#include "testhost/testhost.h"

namespace {

using fixtures::Bytes;
using testhost::FaultPlan;
using testhost::FaultyStream;
using testhost::Library;
using testhost::MemoryStream;

// The block checks compare against a count taken just before the step under test rather than
// against zero, so blocks that are already alive do not disturb them.
Library& lib() { return testhost::sharedLibrary(); }

uint32_t liveBlocks() { return lib().heapStats().liveBlocks; }

void requireStandIn() {
    if (lib().stats == nullptr) GTEST_SKIP() << "platform library has no control interface";
}

// Entry 3 is indexed256: 8 bits in 1 plane with the colour trailer, at the default 13 x 5 pixels.
// smallFile sets its resolution to 72 x 96, which ReaderReportsTheHeaderResolution relies on.
Bytes goodFile() { return fixtures::smallFile(fixtures::kReadLayouts[3]); }

// ---- Creation --------------------------------------------------------------------------------

enum class Content { Good, WrongFirstByte, Empty, OnlyManufacturerByte };

Bytes contentBytes(Content c) {
    switch (c) {
        case Content::Good: return goodFile();
        case Content::WrongFirstByte: {
            Bytes b = goodFile();
            // Only the first byte differs from the good file, so a refusal can come from nothing
            // else.
            b[0] = 0x0B;
            return b;
        }
        case Content::Empty: return {};
        // Enough for the probe, which looks at the first byte, but far too short for a header: a
        // reader is created and its OpenRead then answers 0.
        case Content::OnlyManufacturerByte: return {0x0A};
    }
    return {};
}

const char* contentName(Content c) {
    switch (c) {
        case Content::Good: return "good";
        case Content::WrongFirstByte: return "first byte 0x0B";
        case Content::Empty: return "empty";
        case Content::OnlyManufacturerByte: return "single 0x0A";
    }
    return "?";
}

// Mode 0 reads (and probes the first byte); any other mode writes without touching the stream.
// Only the format identifiers 0 and 5 are taken.
TEST(Creation, EveryModeFormatAndStream) {
    requireStandIn();
    // The last two are modes without a name and must give a writer, just as PlugModeWrite does.
    const uint32_t modes[] = {PlugModeRead, PlugModeWrite, 2, 0xFFFFFFFFu};
    // 4 and 6 lie on either side of FormatIdPcx, so a range test in place of an equality test
    // would show up here.
    const uint32_t formats[] = {0, FormatIdPcx, 4, 6, 0xFFFFFFFFu};
    const Content contents[] = {Content::Good, Content::WrongFirstByte, Content::Empty,
                                Content::OnlyManufacturerByte};
    // 4 modes, 5 formats and 4 streams make 80 combinations, each with its own stream and
    // instance.
    for (uint32_t mode : modes)
        for (uint32_t format : formats)
            for (Content content : contents) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " format " + std::to_string(format) + " stream " +
                             contentName(content));
                const Bytes bytes = contentBytes(content);
                // With an empty plan the stream is wanted for its call log, not for faults.
                FaultyStream stream(bytes, FaultPlan{});
                const uint32_t before = liveBlocks();
                PlugStruct* instance = lib().getPlugStruct(stream.host(), mode, format);

                bool formatTaken = format == 0 || format == FormatIdPcx;
                bool looksLikePcx = content == Content::Good || content == Content::OnlyManufacturerByte;
                // The stream counts only for a reader. Read, format 5, first byte 0x0B: true &&
                // (false || false), refused. Mode 2, format 0, empty stream: true && (true ||
                // false), created. Format 6 is refused whatever the rest.
                bool expected = formatTaken && (mode != PlugModeRead || looksLikePcx);
                EXPECT_EQ(instance != nullptr, expected);
                EXPECT_EQ(stream.data(), bytes) << "creation never writes";
                // An identifier that is not taken must be refused before the probe, so the log is
                // empty for a read with format 4 as well as for every writer.
                if (mode != PlugModeRead || !formatTaken) {
                    EXPECT_TRUE(stream.calls().empty());
                }
                if (instance == nullptr) {
                    // A reader refused by the probe must already have given back anything it
                    // allocated. The rest of the loop body needs an instance, hence the continue.
                    EXPECT_EQ(liveBlocks(), before);
                    continue;
                }
                EXPECT_EQ(liveBlocks(), before + 1) << "one block: the instance";
                // The kind of instance shows in which of OpenRead and BeginWrite it takes.
                const PlugOps* ops = plugOps(instance);
                if (mode == PlugModeRead) {
                    ImageInfo info{};
                    info.structSize = sizeof info;
                    EXPECT_EQ(ops->openRead(instance, &info), content == Content::Good ? 1 : 0);
                } else {
                    // The stream contents were compared above, before this call, so only the
                    // answer of BeginWrite matters from here on.
                    SourceDesc desc = fixtures::sourceFor(fixtures::kWriteCases[0], 4, 2);
                    WriteLayout layout{};
                    EXPECT_EQ(ops->beginWrite(instance, &desc, &layout), 1);
                }
                EXPECT_EQ(ops->close(instance), 1);
                // Close has to return what OpenRead or BeginWrite took as well as the instance,
                // also where OpenRead failed.
                EXPECT_EQ(liveBlocks(), before);
            }
}

TEST(Creation, ProbeReadsTheFirst128BytesFromTheStart) {
    Bytes bytes = goodFile();
    FaultyStream stream(bytes, FaultPlan{});
    // This seek is itself logged as calls[0], so the probe's own calls start at index 1. From
    // position 50 a probe that did not seek back would judge the wrong byte.
    stream.host()->seek(stream.host(), 50, SeekFromStart);  // wherever the host left it
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    const auto& calls = stream.calls();
    // Three calls are the seek above, the probe's seek and its read. The check is fatal because
    // the lines below index the log; further calls are allowed.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, testhost::StreamCall::Seek);
    // For a Seek, arg1 is the offset and arg2 the origin; for a Read, arg1 is the number of bytes
    // asked for.
    EXPECT_EQ(calls[1].arg1, 0);
    EXPECT_EQ(calls[1].arg2, SeekFromStart);
    EXPECT_EQ(calls[2].kind, testhost::StreamCall::Read);
    EXPECT_EQ(calls[2].arg1, 128);
    plugOps(instance)->close(instance);
}

// A stream that fails or trickles still gives the probe a fair answer.
TEST(Creation, ProbeOverFaultyStreams) {
    struct Row {
        const char* name;
        Bytes bytes;
        FaultPlan plan;
        bool created;
    };
    FaultPlan trickle;
    // The 128-byte request is answered with one byte at most, so creation must not depend on
    // getting the whole header from a single read.
    trickle.maxBytesPerRead = 1;
    FaultPlan failing;
    // The file is good but none of it arrives: the first read already answers -1, which must not
    // be taken for a byte count.
    failing.endAfterBytes = 0;
    failing.resultAtEnd = -1;
    FaultPlan overclaiming;
    // The answer runs 1000 past what was delivered, so a full read of 128 bytes is reported as
    // 1128. The probe must not treat that number as the extent of its buffer.
    overclaiming.overclaimBy = 1000;
    const Row rows[] = {
        {"one byte a read", goodFile(), trickle, true},
        {"read fails at once", goodFile(), failing, false},
        {"read claims more than it gave", goodFile(), overclaiming, true},
        {"empty, read returns -1", {}, failing, false},
    };
    for (const Row& row : rows) {
        FaultyStream stream(row.bytes, row.plan);
        const uint32_t before = liveBlocks();
        PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, 0);
        EXPECT_EQ(instance != nullptr, row.created) << row.name;
        // Only a created instance needs closing; the block count below must hold on both paths.
        if (instance) {
            EXPECT_EQ(plugOps(instance)->close(instance), 1) << row.name;
        }
        EXPECT_EQ(liveBlocks(), before) << row.name;
    }
}

TEST(Creation, NullStreamGivesNoInstance) {
    EXPECT_EQ(lib().getPlugStruct(nullptr, PlugModeRead, FormatIdPcx), nullptr);
    // A writer makes no stream call while it is created, so the null has to be noticed by a check
    // of its own and not by a call that fails.
    EXPECT_EQ(lib().getPlugStruct(nullptr, PlugModeWrite, FormatIdPcx), nullptr);
}

// Allocation or lock failure while the instance itself is made: no instance, nothing allocated.
TEST(Creation, HeapFailureLeavesNothingAllocated) {
    requireStandIn();
    // Heap failures are armed in the library, not in an instance, so one left armed would strike
    // in whatever runs next. The destructor disarms them on every way out of the test.
    fixtures::HeapFailureReset reset{lib()};
    for (uint32_t mode : {PlugModeRead, PlugModeWrite})
        for (bool failLock : {false, true}) {
            MemoryStream stream(goodFile());
            // Counted before the failure is armed. The argument 1 on the next line picks the first
            // allocation or lock made after arming; 0 disarms.
            const uint32_t before = liveBlocks();
            (failLock ? lib().failLock : lib().failAlloc)(1);
            PlugStruct* instance = lib().getPlugStruct(stream.host(), mode, FormatIdPcx);
            EXPECT_EQ(instance, nullptr) << "mode " << mode << (failLock ? " lock" : " alloc");
            // When the lock fails, the block behind it has already been allocated, so creation
            // must free it before it answers null.
            EXPECT_EQ(liveBlocks(), before);
            EXPECT_EQ(lib().heapStats().liveLocks, 0u);
            // Both are disarmed in every round, so that the next one meets only the failure it
            // arms itself.
            lib().failAlloc(0);
            lib().failLock(0);
        }
}

// ---- The operation table -----------------------------------------------------------------------

TEST(OperationTable, SlotsAndStubsAnswerAsTheHostExpects) {
    MemoryStream stream;
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    // The operation table starts at the instance's own address, which lets it be read as an array
    // of pointers.
    void* const* slots = reinterpret_cast<void* const*>(instance);
    // This list and the next together cover slots 0 to 18 once each. The host calls by position,
    // so inserting or removing an entry shifts the ones after it and fails here.
    for (int empty : {1, 3, 7, 13, 15}) EXPECT_EQ(slots[empty], nullptr) << "slot " << empty;
    for (int used : {0, 2, 4, 5, 6, 8, 9, 10, 11, 12, 14, 16, 17, 18})
        EXPECT_NE(slots[used], nullptr) << "slot " << used;

    const PlugOps* ops = plugOps(instance);
    int anything = 0;
    EXPECT_EQ(ops->stub5(instance, &anything), 1);
    EXPECT_EQ(ops->stub9(instance, &anything, nullptr), 1);
    EXPECT_EQ(ops->stub11(instance, nullptr, &anything, nullptr), 1);
    EXPECT_EQ(ops->stub12(instance), 1);
    EXPECT_EQ(ops->stub17(instance), -60);
    // These two must answer without looking at the instance.
    EXPECT_EQ(ops->stub12(nullptr), 1);
    EXPECT_EQ(ops->stub17(nullptr), -60);
    EXPECT_TRUE(stream.data().empty());
    EXPECT_EQ(ops->close(instance), 1);
}

// ---- Properties --------------------------------------------------------------------------------

struct Reported {
    uint32_t id, size, value;
    void* user;
};

// The user pointer is the vector to append to, and it is stored too, so that expectProperties can
// check that it came through unchanged. A null value is recorded as 0xFFFFFFFF instead of being
// read. The tests expect both properties although this returns 0, so 0 must not end the
// enumeration.
int32_t QIV_CALL recordProperty(uint32_t id, uint32_t size, uint32_t* value, void* user) {
    auto* seen = static_cast<std::vector<Reported>*>(user);
    seen->push_back({id, size, value ? *value : 0xFFFFFFFFu, user});
    return 0;
}

void expectProperties(const std::vector<Reported>& seen, uint32_t x, uint32_t y, const void* user) {
    // Fatal, so that this helper returns before seen[0] and seen[1] are indexed; the calling test
    // carries on. The order is fixed as well: X first, then Y.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, uint32_t{PropertyXResolution});
    EXPECT_EQ(seen[1].id, uint32_t{PropertyYResolution});
    for (const Reported& r : seen) {
        EXPECT_EQ(r.size, 4u);
        EXPECT_EQ(r.user, user);
    }
    EXPECT_EQ(seen[0].value, x);
    EXPECT_EQ(seen[1].value, y);
}

TEST(Properties, FreshWriterReportsZeroThenWhatWasSet) {
    MemoryStream stream;
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    const PlugOps* ops = plugOps(instance);
    {
        std::vector<Reported> seen;
        // Properties are usable on a writer before BeginWrite, which this test never calls.
        ops->enumProperties(instance, &recordProperty, &seen);
        expectProperties(seen, 0, 0, &seen);
    }

    struct Row {
        uint32_t id, value;
        int32_t result;
    };
    // The rows run in order on one instance: X 300, Y 150, four refused identifiers carrying 7,
    // then X again. The last accepted value wins, so the end state is 0xFFFFFFFF and 150; a 7 in
    // either would mean that a refused identifier had been stored.
    const Row rows[] = {
        {PropertyXResolution, 300, 1}, {PropertyYResolution, 150, 1}, {0, 7, 0},
        {14000, 7, 0},                 {14003, 7, 0},                 {0xFFFFFFFFu, 7, 0},
        {PropertyXResolution, 0xFFFFFFFFu, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ops->setProperty(instance, row.id, &row.value, &stream), row.result) << row.id;
    std::vector<Reported> seen;
    ops->enumProperties(instance, &recordProperty, &seen);
    expectProperties(seen, 0xFFFFFFFFu, 150, &seen);
    EXPECT_TRUE(stream.data().empty());
    ops->close(instance);
}

TEST(Properties, ReaderReportsTheHeaderResolution) {
    MemoryStream stream(goodFile());  // 72 x 96
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    const PlugOps* ops = plugOps(instance);
    ImageInfo info{};
    info.structSize = sizeof info;
    // The values come from hDpi and vDpi in the header. They differ, so X and Y exchanged would be
    // noticed.
    ASSERT_EQ(ops->openRead(instance, &info), 1);
    std::vector<Reported> seen;
    ops->enumProperties(instance, &recordProperty, &seen);
    expectProperties(seen, 72, 96, &seen);
    ops->close(instance);
}

TEST(Properties, NullInstanceIsRefusedQuietly) {
    MemoryStream stream;
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    // The table is part of an instance, so a live one is needed to reach the functions that are
    // then given null.
    const PlugOps* ops = plugOps(instance);
    uint32_t value = 300;
    EXPECT_EQ(ops->setProperty(nullptr, PropertyXResolution, &value, nullptr), 0);
    std::vector<Reported> seen;
    ops->enumProperties(nullptr, &recordProperty, &seen);
    EXPECT_TRUE(seen.empty());
    ops->close(instance);
}

// ---- Write formats -----------------------------------------------------------------------------

TEST(WriteFormats, CopiesAtMostTheCapacityAndAlwaysAnswersTwo) {
    MemoryStream stream;
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    // This operation takes no instance, only the capacity and the output array.
    ListWriteFormatsFn list = plugOps(instance)->listWriteFormats;
    const WriteFormat table[] = {{ColorRgb, 24}, {ColorIndexed, 8}};
    for (int32_t capacity : {-1, 0, 1, 2, 5}) {
        WriteFormat out[5];
        // The sentinel makes any entry written beyond the copied ones visible.
        testhost::fillSentinel(out);
        EXPECT_EQ(list(capacity, out), 2) << capacity;
        // Capacities -1, 0, 1, 2 and 5 give 0, 0, 1, 2 and 2 copied entries; the answer is 2 each
        // time.
        size_t copied = capacity < 0 ? 0 : capacity < 2 ? static_cast<size_t>(capacity) : 2;
        for (size_t k = 0; k < copied; k++) {
            EXPECT_EQ(out[k].colorType, table[k].colorType) << capacity;
            EXPECT_EQ(out[k].bitDepth, table[k].bitDepth) << capacity;
        }
        // Covers the rest of the array: four entries for capacity 1, and still three for capacity
        // 5, where there is room but nothing more to copy.
        EXPECT_EQ(testhost::changedBytes(out + copied, sizeof(WriteFormat) * (5 - copied)).size(), 0u)
            << "capacity " << capacity << " wrote past what it copies";
    }
    // With capacity 0 the array may be null, so a host can ask for the count alone.
    EXPECT_EQ(list(0, nullptr), 2);
    plugOps(instance)->close(instance);
}

// ---- Close -------------------------------------------------------------------------------------

// An instance closed without being opened or begun releases only itself and writes nothing.
TEST(Close, NeverOpenedInstancesReleaseOnlyThemselves) {
    requireStandIn();
    for (uint32_t mode : {PlugModeRead, PlugModeWrite}) {
        Bytes bytes = goodFile();
        FaultyStream stream(bytes, FaultPlan{});
        const uint32_t before = liveBlocks();
        PlugStruct* instance = lib().getPlugStruct(stream.host(), mode, FormatIdPcx);
        ASSERT_NE(instance, nullptr);
        // The reader's probe has already used the stream, so Close is measured against this count
        // and not against an empty log.
        size_t callsAfterCreation = stream.calls().size();
        EXPECT_EQ(plugOps(instance)->close(instance), 1) << "mode " << mode;
        EXPECT_EQ(stream.calls().size(), callsAfterCreation) << "Close touched the stream";
        // The writer was given a stream that already held a file; never begun, it must leave those
        // bytes alone.
        EXPECT_EQ(stream.data(), bytes);
        EXPECT_EQ(liveBlocks(), before);
        EXPECT_EQ(lib().heapStats().liveLocks, 0u);
    }
}

// After whole reads and writes of every layout, Close has given back every block and lock.
TEST(Close, NoBlockOutlivesAnInstance) {
    requireStandIn();
    // One starting count serves both loops, and checking after each image ties a leak to the first
    // layout that causes it.
    const uint32_t before = liveBlocks();
    for (const auto& layout : fixtures::kReadLayouts) {
        MemoryStream stream(fixtures::smallFile(layout));
        testhost::DecodedImage image;
        EXPECT_TRUE(testhost::decodeImage(lib(), stream.host(), image, 2)) << layout.name;
        EXPECT_EQ(liveBlocks(), before) << layout.name;
    }
    for (const auto& c : fixtures::kWriteCases) {
        MemoryStream stream;
        EXPECT_TRUE(fixtures::writeWhole(lib(), stream.host(), c, 9, 4)) << c.name;
        EXPECT_EQ(liveBlocks(), before) << c.name;
    }
    EXPECT_EQ(lib().heapStats().liveLocks, 0u);
}

}  // namespace
