// The reader's calls in and out of order: layouts OpenRead refuses, a line buffer that cannot be
// had, calls before their time or twice, and a second description in the middle of an image.
#include <cstring>
#include <string>

#include "tests/host/reader_session.h"

namespace {

using readertest::Bytes;
using readertest::Session;
using testsupport::makeHeader;
using testsupport::pcxFile;

uint32_t liveBlocks(Session& s) { return s.lib.heapStats().liveBlocks; }

bool haveControl() { return testhost::sharedLibrary().stats != nullptr; }

// 8 x 3 planes, 4 x 3 pixels, literally coded distinct bytes.
Bytes smallRgbFile() {
    pcx::Header h = makeHeader(8, 3, 4, 3);
    Bytes planes;
    for (int i = 0; i < 3 * 3 * 4; i++) planes.push_back(static_cast<uint8_t>(i * 7));
    return pcxFile(h, testsupport::codeLiterally(planes));
}

// Layouts whose bits per pixel the reader does not take, and 24 bits other than 8 x 3: OpenRead
// returns 0, writes nothing to the host, keeps nothing allocated, and the instance stays as new.
TEST(ReaderRefuses, LayoutsOutsideTheReadableSet) {
    struct Case {
        uint8_t bits, planes;
    } cases[] = {{2, 1}, {1, 2}, {1, 3}, {8, 2}, {8, 4}, {4, 4}, {2, 3}, {16, 1}, {24, 1}, {12, 2},
                 {6, 4},  {4, 6}, {3, 8}, {2, 12}, {1, 24}, {0, 1}, {8, 0}, {0, 0}, {255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits x " + std::to_string(c.planes) + " planes");
        pcx::Header h = makeHeader(8, 1, 4, 2);
        h.bitsPerPixel = c.bits;
        h.nPlanes = c.planes;
        Session s(pcxFile(h, Bytes(64, 0)));
        ASSERT_NE(s.instance, nullptr);
        const uint32_t before = liveBlocks(s);
        ImageInfo info;
        testhost::fillSentinel(info);
        info.structSize = sizeof info;
        EXPECT_EQ(s.ops->openRead(s.instance, &info), 0);
        EXPECT_EQ(info.formatId, 0xA5A5A5A5u);
        if (haveControl()) {
            EXPECT_EQ(liveBlocks(s), before);
        }
        ImageDesc desc;
        testhost::fillSentinel(desc);
        EXPECT_EQ(s.describe(desc), 0);
        EXPECT_EQ(desc.structSize, 0xA5A5A5A5u);
    }
}

// The line buffer cannot be allocated or locked: OpenRead returns 0 with nothing allocated, and
// the same instance opens once memory is there again.
TEST(ReaderLifecycle, LineBufferFailureThenRetry) {
    if (!haveControl()) GTEST_SKIP() << "platform library has no control interface";
    for (int lockFails = 0; lockFails < 2; lockFails++) {
        SCOPED_TRACE(lockFails ? "lock fails" : "alloc fails");
        Session s(smallRgbFile());
        ASSERT_NE(s.instance, nullptr);
        const uint32_t before = liveBlocks(s);
        if (lockFails)
            s.lib.failLock(1);
        else
            s.lib.failAlloc(1);
        ImageInfo info;
        EXPECT_EQ(s.open(info), 0);
        s.lib.failLock(0);
        s.lib.failAlloc(0);
        EXPECT_EQ(liveBlocks(s), before);
        EXPECT_EQ(s.lib.heapStats().liveLocks, before) << "only the instance stays locked";
        ASSERT_EQ(s.open(info), 1);
        EXPECT_EQ(liveBlocks(s), before + 1);
        s.close();
        EXPECT_EQ(liveBlocks(s), before - 1);
    }
}

// Calls before their time do nothing and return 0; a second OpenRead changes nothing, so the
// image still decodes as if it had not been made.
TEST(ReaderLifecycle, CallsOutOfOrderAreHarmless) {
    Bytes file = smallRgbFile();
    const size_t rowBytes = 12;

    Session reference(file);
    ASSERT_TRUE(reference.start());
    readertest::ReadResult want = readertest::readRows(reference, 3, rowBytes);
    ASSERT_EQ(want.returned, 3u);

    Session s(file);
    ASSERT_NE(s.instance, nullptr);
    ImageDesc desc;
    testhost::fillSentinel(desc);
    EXPECT_EQ(s.describe(desc), 0) << "GetImageDesc before OpenRead";
    EXPECT_EQ(desc.structSize, 0xA5A5A5A5u);
    std::vector<uint8_t> row(rowBytes, readertest::kUntouched);
    EXPECT_EQ(s.readLines(1, row.data(), 0), 0u) << "ReadLines before OpenRead";

    ImageInfo info;
    ASSERT_EQ(s.open(info), 1);
    const uint32_t blocksOpen = haveControl() ? liveBlocks(s) : 0;
    EXPECT_EQ(s.readLines(1, row.data(), 0), 0u) << "ReadLines before GetImageDesc";
    EXPECT_EQ(row, std::vector<uint8_t>(rowBytes, readertest::kUntouched));

    ImageInfo again;
    testhost::fillSentinel(again);
    again.structSize = sizeof again;
    EXPECT_EQ(s.ops->openRead(s.instance, &again), 0) << "a second OpenRead";
    EXPECT_EQ(again.formatId, 0xA5A5A5A5u);
    if (haveControl()) {
        EXPECT_EQ(liveBlocks(s), blocksOpen);
    }

    ASSERT_EQ(s.describe(desc), 1);
    EXPECT_EQ(s.ops->openRead(s.instance, &again), 0) << "OpenRead after GetImageDesc";
    readertest::ReadResult got = readertest::readRows(s, 3, rowBytes);
    EXPECT_EQ(got.returned, 3u);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(s.readLines(0, row.data(), 0), 0u) << "a count of 0";
}

// A second GetImageDesc after rows were read describes again and keeps the decoding position:
// no seek, and the remaining rows are those of an undisturbed read.
TEST(ReaderLifecycle, SecondDescriptionKeepsThePosition) {
    // Big enough that the input block holds bytes not yet decoded when the description repeats.
    pcx::Header h = makeHeader(8, 1, 100, 50);
    Bytes lines;
    for (int i = 0; i < 100 * 50; i++) lines.push_back(static_cast<uint8_t>((i * 31) % 192));
    Bytes file = pcxFile(h, readertest::codeRunsPerLine(lines, 100));
    testsupport::appendTrailer(file, testsupport::colourRgb());

    Session reference(file);
    ASSERT_TRUE(reference.start());
    readertest::ReadResult want = readertest::readRows(reference, 50, 100);

    Session s(file);
    ASSERT_TRUE(s.start());
    readertest::ReadResult first = readertest::readRows(s, 20, 100);
    const size_t callsBefore = s.stream.calls().size();
    ImageDesc desc;
    testhost::fillSentinel(desc);
    ASSERT_EQ(s.describe(desc), 1);
    EXPECT_EQ(std::memcmp(&desc, &s.desc, sizeof desc), 0) << "the same description again";
    EXPECT_EQ(s.stream.calls().size(), callsBefore) << "describing again touches no stream";
    readertest::ReadResult rest = readertest::readRows(s, 30, 100);
    EXPECT_EQ(first.returned + rest.returned, 50u);
    first.rows.insert(first.rows.end(), rest.rows.begin(), rest.rows.end());
    EXPECT_EQ(first.rows, want.rows);
}

}  // namespace
