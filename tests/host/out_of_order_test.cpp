// Operations called out of the host's order: ReadLines before GetImageDesc, WriteLines before
// BeginWrite, a second OpenRead or BeginWrite, reading calls on a writer and writing calls on a
// reader. Each returns 0 (or 0 rows) and changes nothing: no stream call, no heap call, no byte
// of the host's record or row; the instance then carries on as if the call had never been made.
// A call counts as a second one only after a successful first: a failed OpenRead or BeginWrite
// leaves the instance as new.
#include <gtest/gtest.h>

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

// The tests read 2 rows and then the other 3, and write 1 row and then the other 4. The height
// must stay above 2 or the partly read stage would no longer fall inside the image.
constexpr uint32_t kWidth = 13, kHeight = 5;

Library& lib() { return testhost::sharedLibrary(); }

// None marks the undisturbed run whose result the others are compared with.
enum class Call { None, OpenRead, GetImageDesc, ReadLines, BeginWrite, WriteLines };

const char* callName(Call c) {
    switch (c) {
        case Call::None: return "none";
        case Call::OpenRead: return "OpenRead";
        case Call::GetImageDesc: return "GetImageDesc";
        case Call::ReadLines: return "ReadLines";
        case Call::BeginWrite: return "BeginWrite";
        case Call::WriteLines: return "WriteLines";
    }
    return "?";
}

// Makes the call with host records and rows full of the sentinel and checks that it answered 0
// and that nothing at all happened.
void expectRefused(PlugStruct* instance, Call call, const FaultyStream& stream) {
    const PlugOps* ops = plugOps(instance);
    // Taken before the call, since the stream log already holds whatever the instance did earlier.
    const size_t streamCalls = stream.calls().size();
    // allocCalls is kept as well as liveBlocks because a block allocated and freed again within
    // the call would leave liveBlocks unchanged.
    const QivHeapStats heapBefore = lib().heapStats();

    ImageInfo info;
    testhost::fillSentinel(info);
    // The size is filled in properly so that the record gives no ground for refusal and only the
    // order of the calls does.
    info.structSize = sizeof info;
    ImageDesc desc;
    testhost::fillSentinel(desc);
    WriteLayout layout;
    testhost::fillSentinel(layout);
    // Room for the 2 rows of 2048 bytes that ReadLines is asked for below, so a call that wrongly
    // went ahead would write inside the buffer and be seen.
    std::vector<uint8_t> rows(4096, testhost::kSentinel);
    uint8_t* firstRow = rows.data();
    // A description that BeginWrite would accept on a new writer; entry 3 is indexed256, and the
    // pixel value 1 is within its palette.
    SourceDesc source = fixtures::sourceFor(fixtures::kWriteCases[3], kWidth, kHeight);
    std::vector<uint8_t> pixels(4096, 1);
    const uint8_t* firstPixels = pixels.data();

    switch (call) {
        case Call::None: return;
        case Call::OpenRead: {
            EXPECT_EQ(ops->openRead(instance, &info), 0);
            // structSize no longer holds the sentinel, so changedBytes would report it. The
            // comparison is with a second record prepared in the same way.
            ImageInfo untouched;
            testhost::fillSentinel(untouched);
            untouched.structSize = sizeof untouched;
            EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << "ImageInfo written";
            break;
        }
        case Call::GetImageDesc:
            EXPECT_EQ(ops->getImageDesc(instance, &desc), 0);
            EXPECT_TRUE(testhost::changedBytes(&desc, sizeof desc).empty()) << "ImageDesc written";
            break;
        case Call::ReadLines:
            // Refusal shows as 0 rows here and for WriteLines, where the other operations answer 0
            // for failure.
            EXPECT_EQ(ops->readLines(instance, 2, &firstRow, 2048), 0u);
            EXPECT_TRUE(testhost::changedBytes(rows.data(), rows.size()).empty()) << "rows written";
            break;
        case Call::BeginWrite:
            EXPECT_EQ(ops->beginWrite(instance, &source, &layout), 0);
            EXPECT_TRUE(testhost::changedBytes(&layout, sizeof layout).empty()) << "WriteLayout written";
            break;
        case Call::WriteLines: EXPECT_EQ(ops->writeLines(instance, 2, &firstPixels, 2048), 0u); break;
    }
    EXPECT_EQ(stream.calls().size(), streamCalls) << "the stream was called";
    const QivHeapStats heapAfter = lib().heapStats();
    EXPECT_EQ(heapAfter.allocCalls, heapBefore.allocCalls) << "the heap was called";
    EXPECT_EQ(heapAfter.liveBlocks, heapBefore.liveBlocks);
}

// ---- Reading instances ------------------------------------------------------------------------

// How far a reading instance has come when the stray call is made.
enum class ReadStage { Created, Opened, Described, PartlyRead, AllRead };
const char* stageName(ReadStage s) {
    switch (s) {
        case ReadStage::Created: return "created";
        case ReadStage::Opened: return "opened";
        case ReadStage::Described: return "described";
        case ReadStage::PartlyRead: return "partly read";
        case ReadStage::AllRead: return "all read";
    }
    return "?";
}

// What a host gets out of one whole read. The record starts zeroed so that fields OpenRead leaves
// alone still compare equal between two runs.
struct ReadOutcome {
    ImageInfo info{};
    std::vector<uint8_t> pixels;
    uint32_t rows = 0;
};

// Reads the whole file, making `stray` once the instance has reached `stage`.
ReadOutcome readWithStrayCall(const Bytes& file, ReadStage stage, Call stray) {
    FaultyStream stream(file, FaultPlan{});
    ReadOutcome out;
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    // The outcome then has 0 rows, which the caller's row check reports.
    if (!instance) return out;
    const PlugOps* ops = plugOps(instance);
    // Called at every stage below but acts only at the chosen one, so each run contains at most
    // one stray call. It runs between two regular calls, and those that follow show whether the
    // instance was disturbed.
    auto strayAt = [&](ReadStage here) {
        if (here == stage) expectRefused(instance, stray, stream);
    };
    strayAt(ReadStage::Created);
    out.info.structSize = sizeof out.info;
    EXPECT_EQ(ops->openRead(instance, &out.info), 1);
    strayAt(ReadStage::Opened);
    ImageDesc desc{};
    EXPECT_EQ(ops->getImageDesc(instance, &desc), 1);
    strayAt(ReadStage::Described);
    // The row size depends on both records, so the buffer can be sized only after GetImageDesc.
    const uint32_t rowBytes = testhost::rowBytesFor(out.info, desc);
    // Cleared so that rows which never arrive have a fixed value and two runs can be compared byte
    // for byte.
    out.pixels.assign(size_t{rowBytes} * desc.height, 0);
    uint8_t* row = out.pixels.data();
    // The first 2 of the 5 rows; stopping here puts the stray call in the middle of the decoding.
    out.rows = ops->readLines(instance, 2, &row, static_cast<int32_t>(rowBytes));
    strayAt(ReadStage::PartlyRead);
    // ReadLines is given the address of this pointer but is not relied on to advance it, so the
    // test steps over the 2 rows itself.
    row += 2 * rowBytes;
    out.rows += ops->readLines(instance, desc.height - 2, &row, static_cast<int32_t>(rowBytes));
    strayAt(ReadStage::AllRead);
    EXPECT_EQ(ops->close(instance), 1);
    return out;
}

TEST(OutOfOrder, ReadingInstanceRefusesStrayCalls) {
    struct Row {
        ReadStage stage;
        Call stray;
    };
    // Calls that are in order at a stage are left out: OpenRead when created, GetImageDesc from
    // opened on, ReadLines from described on. The 17 rows run on each of the 5 layouts.
    const Row rows[] = {
        {ReadStage::Created, Call::ReadLines},     {ReadStage::Created, Call::GetImageDesc},
        {ReadStage::Created, Call::BeginWrite},    {ReadStage::Created, Call::WriteLines},
        {ReadStage::Opened, Call::ReadLines},      {ReadStage::Opened, Call::OpenRead},
        {ReadStage::Opened, Call::BeginWrite},     {ReadStage::Opened, Call::WriteLines},
        {ReadStage::Described, Call::OpenRead},    {ReadStage::Described, Call::BeginWrite},
        {ReadStage::Described, Call::WriteLines},  {ReadStage::PartlyRead, Call::OpenRead},
        {ReadStage::PartlyRead, Call::BeginWrite}, {ReadStage::PartlyRead, Call::WriteLines},
        {ReadStage::AllRead, Call::OpenRead},      {ReadStage::AllRead, Call::BeginWrite},
        {ReadStage::AllRead, Call::WriteLines},
    };
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const auto& layout : fixtures::kReadLayouts) {
        const Bytes file = fixtures::smallFile(layout, kWidth, kHeight);
        // The stage is of no consequence here, because expectRefused returns at once for None.
        const ReadOutcome plain = readWithStrayCall(file, ReadStage::Created, Call::None);
        // Fatal, because comparing against an incomplete reference would prove nothing.
        ASSERT_EQ(plain.rows, kHeight) << layout.name;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(layout.name) + ": " + callName(row.stray) + " when " + stageName(row.stage));
            // Each row reads from a new stream through a new instance, so no stray call can affect
            // a later row.
            const ReadOutcome disturbed = readWithStrayCall(file, row.stage, row.stray);
            EXPECT_EQ(disturbed.rows, plain.rows);
            EXPECT_EQ(disturbed.pixels, plain.pixels);
            // A stray OpenRead gets a record of its own; this compares the one filled by the
            // regular OpenRead.
            EXPECT_EQ(std::memcmp(&disturbed.info, &plain.info, sizeof plain.info), 0);
        }
    }
    EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
}

// GetImageDesc again in the middle of the image describes again and keeps the decoding position.
TEST(OutOfOrder, DescribingAgainKeepsTheReadPosition) {
    // Entry 4 is truecolour, with 3 planes to decode for every row.
    const Bytes file = fixtures::smallFile(fixtures::kReadLayouts[4], kWidth, kHeight);
    const ReadOutcome plain = readWithStrayCall(file, ReadStage::Created, Call::None);

    FaultyStream stream(file, FaultPlan{});
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
    ASSERT_NE(instance, nullptr);
    const PlugOps* ops = plugOps(instance);
    ImageInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(ops->openRead(instance, &info), 1);
    ImageDesc first{}, again{};
    ASSERT_EQ(ops->getImageDesc(instance, &first), 1);
    const uint32_t rowBytes = testhost::rowBytesFor(info, first);
    std::vector<uint8_t> pixels(size_t{rowBytes} * kHeight, 0);
    uint8_t* row = pixels.data();
    uint32_t rows = 0;
    // Describes before every single row, the first included. If describing rewound the decoder, a
    // row would come out twice and the pixels would differ from the plain run.
    for (uint32_t y = 0; y < kHeight; y++, row += rowBytes) {
        // The repeated description has to come from what the instance already holds, so the log
        // must not grow across the call.
        size_t streamCalls = stream.calls().size();
        EXPECT_EQ(ops->getImageDesc(instance, &again), 1);
        EXPECT_EQ(stream.calls().size(), streamCalls);
        EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
        rows += ops->readLines(instance, 1, &row, static_cast<int32_t>(rowBytes));
    }
    EXPECT_EQ(rows, kHeight);
    EXPECT_EQ(pixels, plain.pixels);
    ops->close(instance);
}

// ---- Writing instances ------------------------------------------------------------------------

enum class WriteStage { Created, Begun, PartlyWritten, AllWritten };
const char* stageName(WriteStage s) {
    switch (s) {
        case WriteStage::Created: return "created";
        case WriteStage::Begun: return "begun";
        case WriteStage::PartlyWritten: return "partly written";
        case WriteStage::AllWritten: return "all written";
    }
    return "?";
}

// Writes the whole image, making `stray` once the instance has reached `stage`; the file.
Bytes writeWithStrayCall(const fixtures::WriteCase& c, WriteStage stage, Call stray) {
    // Starts empty, so its contents at the end are exactly the file that was written.
    FaultyStream stream({}, FaultPlan{});
    PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
    // An empty result fails the size or equality check in the caller.
    if (!instance) return {};
    const PlugOps* ops = plugOps(instance);
    auto strayAt = [&](WriteStage here) {
        if (here == stage) expectRefused(instance, stray, stream);
    };
    strayAt(WriteStage::Created);
    SourceDesc desc = fixtures::sourceFor(c, kWidth, kHeight);
    WriteLayout layout{};
    EXPECT_EQ(ops->beginWrite(instance, &desc, &layout), 1);
    strayAt(WriteStage::Begun);
    // The pixels depend only on the case and the size, so each run of a case feeds the writer the
    // same bytes.
    const Bytes pixels = fixtures::sourcePixels(c, kWidth, kHeight);
    const int32_t stride = static_cast<int32_t>(fixtures::sourceRowBytes(c, kWidth));
    const uint8_t* row = pixels.data();
    // One row of the 5, then the other 4, which leaves a point between two WriteLines calls for
    // the stray one.
    EXPECT_EQ(ops->writeLines(instance, 1, &row, stride), 1u);
    strayAt(WriteStage::PartlyWritten);
    row += stride;
    EXPECT_EQ(ops->writeLines(instance, kHeight - 1, &row, stride), kHeight - 1);
    strayAt(WriteStage::AllWritten);
    EXPECT_EQ(ops->close(instance), 1);
    // Read only after Close, so that anything Close still adds belongs to the compared file.
    return stream.data();
}

TEST(OutOfOrder, WritingInstanceRefusesStrayCalls) {
    struct Row {
        WriteStage stage;
        Call stray;
    };
    // BeginWrite on a created writer and WriteLines after it are in order and so left out. The
    // reading calls are wrong at every stage; the table takes a selection of them, 13 rows for
    // each of the 4 cases.
    const Row rows[] = {
        {WriteStage::Created, Call::WriteLines},       {WriteStage::Created, Call::OpenRead},
        {WriteStage::Created, Call::GetImageDesc},     {WriteStage::Created, Call::ReadLines},
        {WriteStage::Begun, Call::BeginWrite},         {WriteStage::Begun, Call::OpenRead},
        {WriteStage::Begun, Call::GetImageDesc},       {WriteStage::Begun, Call::ReadLines},
        {WriteStage::PartlyWritten, Call::BeginWrite}, {WriteStage::PartlyWritten, Call::OpenRead},
        {WriteStage::PartlyWritten, Call::ReadLines},  {WriteStage::AllWritten, Call::BeginWrite},
        {WriteStage::AllWritten, Call::GetImageDesc},
    };
    const uint32_t blocksBefore = lib().heapStats().liveBlocks;
    for (const auto& c : fixtures::kWriteCases) {
        const Bytes plain = writeWithStrayCall(c, WriteStage::Created, Call::None);
        // A PCX header is 128 bytes, so a longer file holds image data too and the reference is
        // not just a header.
        ASSERT_GT(plain.size(), 128u) << c.name;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + callName(row.stray) + " when " + stageName(row.stage));
            // Byte for byte the same file: a stray call may neither add output nor change what
            // later rows produce.
            EXPECT_EQ(writeWithStrayCall(c, row.stage, row.stray), plain);
        }
    }
    EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
}

// ---- A failed first call leaves the instance as new ---------------------------------------------

TEST(OutOfOrder, FailedOpenReadLeavesTheInstanceAsNew) {
    const Bytes good = fixtures::smallFile(fixtures::kReadLayouts[3], kWidth, kHeight);
    const ReadOutcome plain = readWithStrayCall(good, ReadStage::Created, Call::None);
    Bytes refused = good;
    // The first byte stays as it was, so the probe still accepts the file and the failure falls in
    // OpenRead, not in creation.
    refused[pcx::offset::BitsPerPixel] = 3;  // a layout the reader does not open

    enum class Failure { Header, Allocation, Lock };
    for (Failure failure : {Failure::Header, Failure::Allocation, Failure::Lock}) {
        SCOPED_TRACE(static_cast<int>(failure));
        // Inside the loop, so that a fatal check leaving the test halfway through a round also
        // disarms the failure.
        fixtures::HeapFailureReset reset{lib()};
        const uint32_t blocksBefore = lib().heapStats().liveBlocks;
        FaultyStream stream(failure == Failure::Header ? refused : good, FaultPlan{});
        PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeRead, FormatIdPcx);
        ASSERT_NE(instance, nullptr);
        const PlugOps* ops = plugOps(instance);
        ImageInfo info{};
        info.structSize = sizeof info;
        // Armed after creation, so that the count of 1 falls on the first allocation or lock of
        // OpenRead and not on the instance's own.
        if (failure == Failure::Allocation) lib().failAlloc(1);
        if (failure == Failure::Lock) lib().failLock(1);
        EXPECT_EQ(ops->openRead(instance, &info), 0);
        // Disarmed before the checks below, because the second OpenRead on this instance has to
        // succeed.
        lib().failAlloc(0);
        lib().failLock(0);
        // When the lock fails, the block it was meant for already exists, so OpenRead must free it
        // before returning 0.
        EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore + 1) << "only the instance";
        // Still a new reading instance: what follows OpenRead is refused, OpenRead itself works.
        expectRefused(instance, Call::GetImageDesc, stream);
        expectRefused(instance, Call::ReadLines, stream);
        expectRefused(instance, Call::BeginWrite, stream);
        // The same stream and instance go on with the good bytes. In the Header round the contents
        // change under the reader, so the second OpenRead passes only if it reads the header again
        // and keeps nothing from the refused one.
        stream.data() = good;
        ImageInfo second{};
        second.structSize = sizeof second;
        ASSERT_EQ(ops->openRead(instance, &second), 1);
        EXPECT_EQ(std::memcmp(&second, &plain.info, sizeof second), 0);
        ImageDesc desc{};
        ASSERT_EQ(ops->getImageDesc(instance, &desc), 1);
        const uint32_t rowBytes = testhost::rowBytesFor(second, desc);
        std::vector<uint8_t> pixels(size_t{rowBytes} * desc.height, 0);
        uint8_t* row = pixels.data();
        // All 5 rows in one call, where the plain run took 2 and then 3. The pixels must match, so
        // the split into calls must not influence the decoding.
        EXPECT_EQ(ops->readLines(instance, desc.height, &row, static_cast<int32_t>(rowBytes)), kHeight);
        EXPECT_EQ(pixels, plain.pixels);
        EXPECT_EQ(ops->close(instance), 1);
        EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
    }
}

TEST(OutOfOrder, FailedBeginWriteWritesNothingAndLeavesTheInstanceAsNew) {
    const fixtures::WriteCase& c = fixtures::kWriteCases[3];
    const Bytes plain = writeWithStrayCall(c, WriteStage::Created, Call::None);

    // The Second cases need BeginWrite to make at least two allocations and two locks. With only
    // one of either, the armed failure would not strike and BeginWrite would answer 1.
    enum class Failure { ZeroWidth, TooTall, FirstAllocation, SecondAllocation, FirstLock, SecondLock };
    for (Failure failure : {Failure::ZeroWidth, Failure::TooTall, Failure::FirstAllocation,
                            Failure::SecondAllocation, Failure::FirstLock, Failure::SecondLock}) {
        SCOPED_TRACE(static_cast<int>(failure));
        fixtures::HeapFailureReset reset{lib()};
        const uint32_t blocksBefore = lib().heapStats().liveBlocks;
        FaultyStream stream({}, FaultPlan{});
        // Created before anything is armed, so the counts below start with BeginWrite.
        PlugStruct* instance = lib().getPlugStruct(stream.host(), PlugModeWrite, FormatIdPcx);
        ASSERT_NE(instance, nullptr);
        const PlugOps* ops = plugOps(instance);
        SourceDesc bad = fixtures::sourceFor(c, kWidth, kHeight);
        if (failure == Failure::ZeroWidth) bad.width = 0;
        // PCX stores the number of the last row in 16 bits. 65536 rows end at 65535, which just
        // fits; 65537 rows would end at 65536, which does not.
        if (failure == Failure::TooTall) bad.height = 65537;
        if (failure == Failure::FirstAllocation) lib().failAlloc(1);
        // The first allocation succeeds and the second fails, so BeginWrite has a block in hand
        // that it must give back.
        if (failure == Failure::SecondAllocation) lib().failAlloc(2);
        if (failure == Failure::FirstLock) lib().failLock(1);
        if (failure == Failure::SecondLock) lib().failLock(2);
        WriteLayout layout;
        // Filled so that a layout written before a late failure is noticed; the host's record may
        // change only when BeginWrite succeeds.
        testhost::fillSentinel(layout);
        EXPECT_EQ(ops->beginWrite(instance, &bad, &layout), 0);
        lib().failAlloc(0);
        lib().failLock(0);
        EXPECT_TRUE(testhost::changedBytes(&layout, sizeof layout).empty());
        // Holds for the late failures too, so BeginWrite may write nothing until every step that
        // can fail here is behind it.
        EXPECT_TRUE(stream.calls().empty()) << "a writer that could not begin touched the stream";
        EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore + 1) << "only the instance";
        // A failed BeginWrite does not count as begun, so rows are still refused.
        expectRefused(instance, Call::WriteLines, stream);
        expectRefused(instance, Call::OpenRead, stream);

        // The instance is reused with a valid description, and the file must equal that of a
        // writer that never failed.
        SourceDesc good = fixtures::sourceFor(c, kWidth, kHeight);
        ASSERT_EQ(ops->beginWrite(instance, &good, &layout), 1);
        const Bytes pixels = fixtures::sourcePixels(c, kWidth, kHeight);
        const uint8_t* row = pixels.data();
        // The stride equals the width because this case has one byte a pixel. All 5 rows go in one
        // call, while the plain file was written as 1 and 4, so the file must not depend on that
        // split.
        EXPECT_EQ(ops->writeLines(instance, kHeight, &row, static_cast<int32_t>(kWidth)), kHeight);
        EXPECT_EQ(ops->close(instance), 1);
        EXPECT_EQ(stream.data(), plain);
        EXPECT_EQ(lib().heapStats().liveBlocks, blocksBefore);
    }
}

// Missing records and rows are refused like calls out of order.
TEST(OutOfOrder, NullArgumentsAreRefused) {
    const Bytes file = fixtures::smallFile(fixtures::kReadLayouts[0], kWidth, kHeight);
    FaultyStream readStream(file, FaultPlan{});
    PlugStruct* reader = lib().getPlugStruct(readStream.host(), PlugModeRead, FormatIdPcx);
    ASSERT_NE(reader, nullptr);
    const PlugOps* ops = plugOps(reader);
    // Tried before the first successful OpenRead, so that the missing record is the only reason to
    // refuse.
    EXPECT_EQ(ops->openRead(reader, nullptr), 0);
    ImageInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(ops->openRead(reader, &info), 1) << "a refused call leaves the reader as new";
    EXPECT_EQ(ops->getImageDesc(reader, nullptr), 0);
    ImageDesc desc{};
    ASSERT_EQ(ops->getImageDesc(reader, &desc), 1);
    // Asked once the reader is opened and described, when one row would otherwise be delivered.
    EXPECT_EQ(ops->readLines(reader, 1, nullptr, 16), 0u);
    EXPECT_EQ(ops->openRead(nullptr, &info), 0);
    EXPECT_EQ(ops->getImageDesc(nullptr, &desc), 0);
    // The argument is a valid address that holds a null row, so the missing instance has to be
    // noticed before the row is used.
    uint8_t* none = nullptr;
    EXPECT_EQ(ops->readLines(nullptr, 1, &none, 16), 0u);
    EXPECT_EQ(ops->close(reader), 1);

    FaultyStream writeStream({}, FaultPlan{});
    PlugStruct* writer = lib().getPlugStruct(writeStream.host(), PlugModeWrite, FormatIdPcx);
    ASSERT_NE(writer, nullptr);
    // The table has to be fetched again: the old pointer led into the reader, which Close has just
    // freed.
    ops = plugOps(writer);
    SourceDesc source = fixtures::sourceFor(fixtures::kWriteCases[0], kWidth, kHeight);
    WriteLayout layout{};
    // Each of the three calls lacks one argument and has the other two in order, so each check is
    // tested separately.
    EXPECT_EQ(ops->beginWrite(writer, nullptr, &layout), 0);
    EXPECT_EQ(ops->beginWrite(writer, &source, nullptr), 0);
    EXPECT_EQ(ops->beginWrite(nullptr, &source, &layout), 0);
    EXPECT_TRUE(writeStream.calls().empty());
    // Succeeds on the same writer, which shows that the refusals above did not count as a first
    // BeginWrite.
    ASSERT_EQ(ops->beginWrite(writer, &source, &layout), 1);
    EXPECT_EQ(ops->writeLines(writer, 1, nullptr, 16), 0u);
    const uint8_t* noRow = nullptr;
    EXPECT_EQ(ops->writeLines(nullptr, 1, &noRow, 16), 0u);
    const CloseFn close = ops->close;  // the table lives in the instance that Close frees
    // Null is refused with 0 and leaves the writer alive for the last call. After that call
    // neither writer nor ops may be used.
    EXPECT_EQ(close(nullptr), 0);
    EXPECT_EQ(close(writer), 1);
}

}  // namespace
