// Faults injected from outside: the heap refusing an allocation or a lock at every point where an
// operation takes memory, and streams that trickle, stop, fail, overclaim, refuse writes or are
// asked to seek past their end. Every operation fails cleanly, nothing stays allocated, and a
// writer that could not begin has written nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// All tests work on one loaded plug-in, so its heap counters and any armed fault carry over from
// test to test. Hence counts are compared with a value taken beforehand, and faults must be
// disarmed again.
Library& lib() { return testhost::sharedLibrary(); }

enum class HeapFault { Allocation, Lock };
const char* faultName(HeapFault f) { return f == HeapFault::Allocation ? "allocation" : "lock"; }

// nth counts from 1, starting at this call, so where arm stands decides which operation is hit.
// Passing 0 switches the fault off, as disarm does.
void arm(HeapFault fault, uint32_t nth) {
    (fault == HeapFault::Allocation ? lib().failAlloc : lib().failLock)(nth);
}
// Clears both kinds, so the caller need not know which one was armed.
void disarm() {
    lib().failAlloc(0);
    lib().failLock(0);
}

// A running total that does not go down when blocks are freed; callers take the difference between
// two readings.
uint64_t allocCalls() { return lib().heapStats().allocCalls; }

// Holds each heap test to the number of live blocks it started with, and skips the test where the
// library offers no control over its heap.
class HeapFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (lib().stats == nullptr || lib().failAlloc == nullptr) GTEST_SKIP() << "no stand-in control";
        baseline_ = lib().heapStats().liveBlocks;
    }
    void TearDown() override {
        // Comes first because a failed ASSERT can leave the test with a fault still armed, which
        // would then strike a later test.
        disarm();
        EXPECT_EQ(lib().heapStats().liveBlocks, baseline_) << "a block outlived the test";
        // Compared with 0 rather than a baseline: no lock may be held between tests at all.
        EXPECT_EQ(lib().heapStats().liveLocks, 0u);
    }
    uint32_t baseline_ = 0;
};

// Heap calls each reading operation makes over a clean run; only creation and OpenRead take
// memory, nothing is taken per scanline.
struct ReaderHeapUse {
    // Numbers of allocation calls, not bytes. The last field covers GetImageDesc, every ReadLines
    // and Close together.
    uint64_t create = 0, open = 0, rest = 0;
};

// Runs one whole read without faults and takes the call count around each stage. The results set
// how many faults the test below injects, so the run must use the same file and the same calls. If
// creation fails, the other two counts stay 0.
ReaderHeapUse readerHeapUse(const Bytes& file) {
    ReaderHeapUse use;
    MemoryStream stream(file);
    uint64_t start = allocCalls();
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    use.create = allocCalls() - start;
    if (!instance) return use;
    const PlugOps* ops = plugOps(instance);
    ImageInfo info{};
    info.structSize = sizeof info;
    start = allocCalls();
    ops->openRead(instance, &info);
    use.open = allocCalls() - start;
    start = allocCalls();
    ImageDesc desc{};
    ops->getImageDesc(instance, &desc);
    const uint32_t rowBytes = testhost::rowBytesFor(info, desc);
    // This vector is allocated inside the counted span but comes from the test's own allocator, so
    // it does not add to the plug-in's count, which is expected to be 0 here.
    std::vector<uint8_t> pixels(size_t{rowBytes} * desc.height);
    for (uint32_t y = 0; y < desc.height; y++) {
        uint8_t* row = pixels.data() + size_t{y} * rowBytes;
        // One row per call, so memory taken per call or per scanline would show in the count.
        ops->readLines(instance, 1, &row, static_cast<int32_t>(rowBytes));
    }
    ops->close(instance);
    use.rest = allocCalls() - start;
    return use;
}

TEST_F(HeapFaults, EveryAllocationAndLockOfReading) {
    for (const auto& layout : fixtures::kReadLayouts) {
        const Bytes file = fixtures::smallFile(layout);
        const ReaderHeapUse use = readerHeapUse(file);
        // These counts are also the bounds of the loops below. Creation must take exactly one
        // block and OpenRead at least one, which keeps either loop from running zero times and
        // passing without a check.
        EXPECT_EQ(use.create, 1u) << layout.name;
        EXPECT_GE(use.open, 1u) << layout.name;
        EXPECT_EQ(use.rest, 0u) << layout.name << ": GetImageDesc, ReadLines or Close took memory";

        // The bounds come from counting allocations but serve for locks as well, so the test
        // relies on there being at least as many locks as allocations in each stage.
        for (HeapFault fault : {HeapFault::Allocation, HeapFault::Lock}) {
            for (uint32_t nth = 1; nth <= use.create; nth++) {
                SCOPED_TRACE(std::string(layout.name) + ": creation, " + faultName(fault) + " " + std::to_string(nth));
                MemoryStream stream(file);
                const uint32_t before = lib().heapStats().liveBlocks;
                arm(fault, nth);
                EXPECT_EQ(lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx), nullptr);
                disarm();
                // When the lock fails, the allocation before it has already succeeded, so the
                // block has to be given back even though no instance is returned.
                EXPECT_EQ(lib().heapStats().liveBlocks, before);
            }
            for (uint32_t nth = 1; nth <= use.open; nth++) {
                SCOPED_TRACE(std::string(layout.name) + ": OpenRead, " + faultName(fault) + " " + std::to_string(nth));
                MemoryStream stream(file);
                const uint32_t before = lib().heapStats().liveBlocks;
                PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
                ASSERT_NE(instance, nullptr);
                ImageInfo info;
                // The record is filled with a known pattern so that a write by the failing call
                // can be seen afterwards.
                testhost::fillSentinel(info);
                info.structSize = sizeof info;
                // Armed only after creation, so that nth counts the allocations or locks of
                // OpenRead alone.
                arm(fault, nth);
                EXPECT_EQ(plugOps(instance)->openRead(instance, &info), 0);
                disarm();
                EXPECT_EQ(info.formatId, 0xA5A5A5A5u) << "a failed OpenRead copied ImageInfo out";
                EXPECT_EQ(lib().heapStats().liveBlocks, before + 1) << "only the instance";
                // An instance whose OpenRead failed must still close normally; the block counted
                // just above goes with it.
                EXPECT_EQ(plugOps(instance)->close(instance), 1);
                EXPECT_EQ(lib().heapStats().liveBlocks, before);
            }
        }
    }
}

TEST_F(HeapFaults, EveryAllocationAndLockOfWriting) {
    constexpr uint32_t kWidth = 11, kHeight = 3;
    for (const auto& c : fixtures::kWriteCases) {
        MemoryStream plain;
        const uint64_t start = allocCalls();
        ASSERT_TRUE(fixtures::writeWhole(lib(), plain.host(), c, kWidth, kHeight)) << c.name;
        const uint64_t total = allocCalls() - start;
        // One allocation belongs to creation, so at least two are needed for any fault to reach
        // BeginWrite.
        ASSERT_GE(total, 2u) << c.name;

        // Creation takes the first allocation; BeginWrite every later one.
        for (HeapFault fault : {HeapFault::Allocation, HeapFault::Lock})
            for (uint32_t nth = 1; nth <= total; nth++) {
                SCOPED_TRACE(std::string(c.name) + ": " + faultName(fault) + " " + std::to_string(nth));
                FaultyStream stream({}, FaultPlan{});
                const uint32_t before = lib().heapStats().liveBlocks;
                // Armed before creation, unlike the OpenRead part of the reading test, so one
                // count runs through both operations. With a total of 3, fault 1 hits creation
                // while 2 and 3 hit BeginWrite.
                arm(fault, nth);
                PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
                if (nth == 1) {
                    EXPECT_EQ(instance, nullptr);
                    disarm();
                    EXPECT_EQ(lib().heapStats().liveBlocks, before);
                    continue;
                }
                ASSERT_NE(instance, nullptr);
                const PlugOps* ops = plugOps(instance);
                SourceDesc desc = fixtures::sourceFor(c, kWidth, kHeight);
                WriteLayout layout;
                testhost::fillSentinel(layout);
                EXPECT_EQ(ops->beginWrite(instance, &desc, &layout), 0);
                disarm();
                // The layout was filled with the sentinel, so an empty list of changed bytes means
                // the failed BeginWrite left the caller's record alone.
                EXPECT_TRUE(testhost::changedBytes(&layout, sizeof layout).empty());
                EXPECT_EQ(lib().heapStats().liveBlocks, before + 1) << "only the instance";
                const Bytes pixels = fixtures::sourcePixels(c, kWidth, kHeight);
                const uint8_t* row = pixels.data();
                // After a failed BeginWrite the instance accepts no rows, and it has to refuse
                // them without touching the stream, as checked below.
                EXPECT_EQ(ops->writeLines(instance, kHeight, &row, static_cast<int32_t>(kWidth)), 0u);
                EXPECT_EQ(ops->close(instance), 1);
                // The list records seeks as well as writes, so it must be entirely empty, not
                // merely free of data.
                EXPECT_TRUE(stream.calls().empty()) << "a writer that could not begin touched the stream";
                EXPECT_EQ(lib().heapStats().liveBlocks, before);
            }
    }
}

// ---- Stream faults while reading ------------------------------------------------------------

struct Decoded {
    bool opened = false;
    ImageInfo info{};
    ImageDesc desc{};
    uint32_t rowBytes = 0;
    uint32_t rows = 0;
    // Reaches beyond the rows counted in rows: FileEndingAtEveryOffset inspects the part after
    // them as well.
    std::vector<uint8_t> pixels;
};

// Decodes over `stream`, `batch` rows a call; the rows start zeroed.
Decoded decode(HostStream* stream, uint32_t batch = 0) {
    Decoded out;
    testhost::DecodedImage image;
    out.opened = testhost::decodeImage(lib(), stream, image, batch);
    // The fields are copied even when the decode failed, so callers look at opened before relying
    // on them.
    out.info = image.info;
    out.desc = image.desc;
    out.rowBytes = image.rowBytes;
    out.rows = image.rowsDecoded;
    out.pixels = std::move(image.pixels);
    return out;
}

// A short read is not the end of the data: the reader has to go on asking until it has what it
// needs, and the result must not depend on how the bytes were split up.
TEST(StreamFaults, OneByteReadsGiveTheSameImage) {
    for (const auto& layout : fixtures::kReadLayouts)
        for (uint32_t batch : {0u, 1u}) {
            const Bytes file = fixtures::smallFile(layout);
            MemoryStream whole(file);
            const Decoded plain = decode(whole.host());
            FaultPlan plan;
            plan.maxBytesPerRead = 1;
            FaultyStream trickle(file, plan);
            const Decoded trickled = decode(trickle.host(), batch);
            ASSERT_TRUE(plain.opened && trickled.opened) << layout.name;
            EXPECT_EQ(trickled.rows, plain.rows) << layout.name;
            EXPECT_EQ(trickled.pixels, plain.pixels) << layout.name;
            // Covers every byte of ImageInfo rather than chosen fields, so a value lost through
            // short reads cannot go unnoticed.
            EXPECT_EQ(std::memcmp(&trickled.info, &plain.info, sizeof plain.info), 0) << layout.name;
        }
}

// A file cut at every offset, its reads at the end answering 0 or -1: no crash, nothing left
// allocated, every row counted as decoded equals the whole file's row, and the rows after the one
// the data ran out in are 0.
TEST(StreamFaults, FileEndingAtEveryOffset) {
    // This test does not use the HeapFaults fixture, so it takes its own baseline.
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const auto& layout : fixtures::kReadLayouts) {
        const Bytes file = fixtures::smallFile(layout);
        MemoryStream whole(file);
        const Decoded plain = decode(whole.host());
        ASSERT_TRUE(plain.opened);
        for (int32_t endResult : {0, -1})
            for (size_t length = 0; length <= file.size(); length++) {
                SCOPED_TRACE(std::string(layout.name) + " cut at " + std::to_string(length) + ", end read " +
                             std::to_string(endResult));
                FaultPlan plan;
                plan.resultAtEnd = endResult;
                FaultyStream stream(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)), plan);
                const Decoded cut = decode(stream.host(), 2);
                // Stands before the early continue so that files with a cut header are checked for
                // leftover blocks too.
                EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
                if (length < pcx::kHeaderSize) continue;  // the header itself is cut: any answer, cleanly
                ASSERT_TRUE(cut.opened);
                ASSERT_EQ(cut.info.width, plain.info.width);
                ASSERT_EQ(cut.info.height, plain.info.height);
                ASSERT_EQ(cut.rowBytes, plain.rowBytes);
                EXPECT_LE(cut.rows, plain.rows);
                const size_t rowBytes = cut.rowBytes;
                const size_t good = size_t{cut.rows} * rowBytes;
                EXPECT_TRUE(std::equal(cut.pixels.begin(), cut.pixels.begin() + good, plain.pixels.begin()));
                // Leaves out the one row that may be partly filled. With 16 bytes a row, 5 rows
                // and 3 counted, good is 48 and reached is 64, so the last 16 bytes must be 0. The
                // min is needed when all rows were counted, as the sum would then pass the end of
                // the buffer.
                const size_t reached = std::min(cut.pixels.size(), good + rowBytes);
                EXPECT_TRUE(std::all_of(cut.pixels.begin() + reached, cut.pixels.end(), [](uint8_t b) { return b == 0; }))
                    << "rows the data never reached are not 0";
            }
        // The whole file, cut nowhere, decodes completely.
        FaultyStream full(file, FaultPlan{});
        EXPECT_EQ(decode(full.host(), 2).rows, plain.rows) << layout.name;
    }
}

// A stream that stops part-way (not at the file's end) and then fails every read.
TEST(StreamFaults, StreamFailingPartWay) {
    for (const auto& layout : fixtures::kReadLayouts) {
        const Bytes file = fixtures::smallFile(layout);
        MemoryStream whole(file);
        const Decoded plain = decode(whole.host());
        // The limit runs up to 256 bytes past the file's own size, so the last rounds allow more
        // than one full pass over it. The step of 7 shares no factor with 128, so the stopping
        // points fall at varying places within blocks of that size.
        for (int64_t delivered = 0; delivered <= static_cast<int64_t>(file.size()) + 2 * 128; delivered += 7) {
            FaultPlan plan;
            plan.endAfterBytes = delivered;
            plan.resultAtEnd = -1;
            FaultyStream stream(file, plan);
            const Decoded cut = decode(stream.host(), 3);
            EXPECT_LE(cut.rows, plain.rows) << layout.name << " " << delivered;
            // Pixels are compared only when every row was reported as decoded. The width is
            // checked too, because a damaged header could describe another image that happens to
            // have the same number of rows.
            if (cut.opened && cut.rows == plain.rows && cut.info.width == plain.info.width) {
                EXPECT_EQ(cut.pixels, plain.pixels) << layout.name << " " << delivered;
            }
        }
    }
}

// Reads that claim more bytes than they delivered (even more than were asked for) never make the
// reader step outside its input block.
TEST(StreamFaults, ReadsClaimingTooMuch) {
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const auto& layout : fixtures::kReadLayouts)
        for (int32_t overclaim : {1, 100, 9000, 0x7FFF0000}) {
            FaultPlan plan;
            plan.overclaimBy = overclaim;
            FaultyStream stream(fixtures::smallFile(layout), plan);
            const Decoded d = decode(stream.host(), 1);
            // The pixels are not checked, since the reader was told of data it never received.
            // What must hold is that the row count stays within the image and no block is left.
            EXPECT_LE(d.rows, d.desc.height) << layout.name << " " << overclaim;
            EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
        }
}

// Files too short for the seeks the reader makes from their end (the 256-colour trailer, the
// colour trailer of a grey file): the stream clamps and reports -1; the reader carries on.
TEST(StreamFaults, SeeksPastTheEnds) {
    struct Row {
        const char* name;
        uint16_t paletteInfo;
        // 0 leaves a file that ends right after its header. 40 gives 128 + 40 = 168 bytes, less
        // than the 768 that 256 colours of three bytes take up.
        size_t bodyBytes;  // of the coded rows kept
    };
    const Row rows[] = {
        {"256 colours, header only", 1, 0},
        {"256 colours, shorter than its trailer", 1, 40},
        {"grey, header only", 2, 0},
        {"grey, shorter than header plus trailer", 2, 40},
    };
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const Row& row : rows) {
        pcx::Header h = testsupport::makeHeader(8, 1, 13, 5);
        h.paletteInfo = row.paletteInfo;
        // Only the bytes after the header are taken from this file; the header comes from h. The
        // chosen layout must therefore yield at least 40 bytes of body.
        const Bytes full = fixtures::smallFile(fixtures::kReadLayouts[3]);
        Bytes body(full.begin() + pcx::kHeaderSize,
                   full.begin() + static_cast<std::ptrdiff_t>(pcx::kHeaderSize + row.bodyBytes));
        // The plan holds no fault. This stream type is used for its record of calls, which is
        // searched below.
        FaultyStream stream(testsupport::pcxFile(h, body), FaultPlan{});
        const Decoded d = decode(stream.host(), 1);
        EXPECT_TRUE(d.opened) << row.name;
        EXPECT_LE(d.rows, 5u) << row.name;
        // Proves that the case does what it is meant to: if no seek was clamped, the file was not
        // short enough and the other checks would say nothing about this situation.
        bool clampedSeek = std::any_of(stream.calls().begin(), stream.calls().end(), [](const testhost::StreamCall& c) {
            return c.kind == testhost::StreamCall::Seek && c.result == -1;
        });
        EXPECT_TRUE(clampedSeek) << row.name << ": no seek went past the end";
        EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
    }
}

// ---- Stream faults while writing ------------------------------------------------------------

// The writer ignores what write reports: it keeps going, and the bytes it handed over are the same.
TEST(StreamFaults, WritesReportingFailure) {
    struct Row {
        const char* name;
        int32_t writeResult;
        bool dropWrites;
    };
    const Row rows[] = {
        {"write returns -1", -1, false},
        {"write returns 0", 0, false},
        {"write claims more than asked", 1 << 30, false},
        {"writes kept nowhere", -1, true},
    };
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const auto& c : fixtures::kWriteCases) {
        // The output of an undisturbed run is what each faulty run is measured against.
        MemoryStream plain;
        ASSERT_TRUE(fixtures::writeWhole(lib(), plain.host(), c, 11, 3));
        for (const Row& row : rows) {
            FaultPlan plan;
            plan.writeResult = row.writeResult;
            plan.dropWrites = row.dropWrites;
            FaultyStream stream({}, plan);
            EXPECT_TRUE(fixtures::writeWhole(lib(), stream.host(), c, 11, 3)) << c.name << ": " << row.name;
            size_t handedOver = 0;
            // Adds up the lengths asked for, not the results returned, so the sum is right even
            // when the stream claims another number or keeps nothing. It equals the size of the
            // output only while no byte is written twice; a writer that went back to overwrite its
            // header would raise it.
            for (const auto& call : stream.calls())
                if (call.kind == testhost::StreamCall::Write) handedOver += static_cast<size_t>(call.arg1);
            EXPECT_EQ(handedOver, plain.data().size()) << c.name << ": " << row.name;
            // With dropped writes the stream holds no data to compare, so only the total above
            // applies to that row.
            if (!row.dropWrites) {
                EXPECT_EQ(stream.data(), plain.data()) << c.name << ": " << row.name;
            }
            EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
        }
    }
}

}  // namespace
