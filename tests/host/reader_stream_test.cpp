// The reader over streams that trickle, overclaim or run dry, and rows read in uneven batches or
// bottom up: the decoded rows never depend on how the bytes arrive, and a short file ends in
// zero rows, a count of the rows really decoded, and no further calls on the ended stream.
#include <string>

#include "pcx/read_plan.h"
#include "tests/host/reader_session.h"

namespace {

using readertest::Bytes;
using readertest::Session;
using testsupport::makeHeader;
using testsupport::pcxFile;

struct Sample {
    const char* name;
    Bytes file;
    uint32_t height;
    size_t rowBytes;
};

// One file per kind of scanline handling, each larger than an input block so block boundaries
// fall inside codes.
std::vector<Sample> samples() {
    std::vector<Sample> out;
    struct Layout {
        const char* name;
        uint8_t bits, planes;
        uint32_t width, height;
    } layouts[] = {{"indexed8", 8, 1, 301, 60}, {"rgb24", 8, 3, 157, 40}, {"mono", 1, 1, 700, 40},
                   {"planar1x4", 1, 4, 333, 50}, {"packed4", 4, 1, 401, 50}, {"general4x2", 4, 2, 129, 70}};
    uint32_t seed = 11;
    for (const Layout& l : layouts) {
        pcx::Header h = makeHeader(l.bits, l.planes, l.width, l.height);
        const bool rgb = l.bits == 8 && l.planes == 3;
        readertest::Picture p =
            readertest::makePicture(l.width, l.height, uint32_t{l.bits} * l.planes, rgb ? 3 : 1, seed++);
        Bytes lines = readertest::planeScanlines(p, l.bits, l.planes, h.bytesPerLine);
        Bytes file = pcxFile(h, readertest::codeRunsPerLine(lines, size_t{h.bytesPerLine} * l.planes));
        if (uint32_t{l.bits} * l.planes == 8) testsupport::appendTrailer(file, testsupport::colourRgb());
        size_t rowBytes = std::max<size_t>(rgb ? 3 * size_t{l.width} : l.width, size_t{h.bytesPerLine} * l.planes);
        out.push_back({l.name, std::move(file), l.height, rowBytes});
    }
    return out;
}

// Reads made after one that delivered nothing, counting only calls from index `from` on (OpenRead
// may legitimately meet the end while it looks for the trailer, then seek back).
size_t readsAfterEnd(const Session& s, size_t from) {
    const auto& calls = s.stream.calls();
    size_t after = 0;
    bool ended = false;
    for (size_t i = from; i < calls.size(); i++) {
        if (calls[i].kind != testhost::StreamCall::Read) continue;
        if (ended) after++;
        if (calls[i].result <= 0) ended = true;
    }
    return after;
}

readertest::ReadResult decode(const Sample& s, testhost::FaultPlan plan, const std::vector<uint32_t>& batches = {}) {
    Session session(s.file, plan);
    if (!session.start()) return {};
    return readertest::readRows(session, s.height, s.rowBytes, batches);
}

// Byte-at-a-time and odd-sized reads, reads that claim more than they were asked for, and rows
// in uneven batches all give the rows of one plain read.
TEST(ReaderStream, SameRowsHoweverTheBytesArrive) {
    struct Way {
        const char* name;
        testhost::FaultPlan plan;
        std::vector<uint32_t> batches;
    };
    // Full blocks claimed as a megabyte more than asked: the claim must be cut to the block.
    std::vector<Way> ways(6);
    ways[0].name = "byte_per_read";
    ways[0].plan.maxBytesPerRead = 1;
    ways[1].name = "7_bytes_per_read";
    ways[1].plan.maxBytesPerRead = 7;
    ways[2].name = "overclaiming_reads";
    ways[2].plan.overclaimBy = 1 << 20;
    ways[3].name = "row_batches_of_1";
    ways[3].batches = {1};
    ways[4].name = "row_batches_3_1_5";
    ways[4].batches = {3, 1, 5};
    ways[5].name = "row_batches_1_then_1_byte_reads";
    ways[5].batches = {1};
    ways[5].plan.maxBytesPerRead = 1;
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        readertest::ReadResult want = decode(s, {});
        ASSERT_EQ(want.returned, s.height);
        for (const Way& w : ways) {
            SCOPED_TRACE(w.name);
            readertest::ReadResult got = decode(s, w.plan, w.batches);
            EXPECT_EQ(got.returned, s.height);
            EXPECT_TRUE(got.rows == want.rows);
        }
    }
}

// One call for more true-colour rows than the caches keep takes the streaming unpacker: rows of
// 4095 bytes start at every offset from a 64-byte line, and come back as one-row calls give them.
TEST(ReaderStream, OneCallForMoreRowsThanTheCachesKeep) {
    const uint32_t width = 1365, height = static_cast<uint32_t>(pcx::kManyRowsBytes / (3 * width)) + 2;
    pcx::Header h = makeHeader(8, 3, width, height);
    readertest::Picture p = readertest::makePicture(width, height, 24, 3, 5);
    Bytes lines = readertest::planeScanlines(p, 8, 3, h.bytesPerLine);
    const Sample s{"rgb24", pcxFile(h, readertest::codeRunsPerLine(lines, size_t{h.bytesPerLine} * 3)), height,
                   3 * size_t{width}};
    readertest::ReadResult oneCall = decode(s, {});
    readertest::ReadResult rowByRow = decode(s, {}, {1});
    EXPECT_EQ(oneCall.returned, height);
    EXPECT_TRUE(oneCall.rows == rowByRow.rows);
}

// A negative stride fills a bottom-up buffer: the same rows in the opposite order.
TEST(ReaderStream, NegativeStrideFillsBottomUp) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        readertest::ReadResult want = decode(s, {});
        Session session(s.file);
        ASSERT_TRUE(session.start());
        std::vector<uint8_t> buffer(s.rowBytes * s.height, readertest::kUntouched);
        uint8_t* last = buffer.data() + (s.height - 1) * s.rowBytes;
        EXPECT_EQ(session.readLines(s.height, last, -static_cast<int32_t>(s.rowBytes)), s.height);
        for (uint32_t y = 0; y < s.height; y++)
            ASSERT_EQ(readertest::slice(buffer, (s.height - 1 - y) * s.rowBytes, s.rowBytes),
                      readertest::slice(want.rows, y * s.rowBytes, s.rowBytes))
                << "row " << y;
    }
}

// The file ends early (reads then return 0 or -1): the rows decoded from file data come back as
// before, the row that was cut keeps its decoded bytes and is 0 after them, later rows are 0,
// ReadLines counts only complete rows, and the stream is not read again once it has ended.
TEST(ReaderStream, ShortFileEndsInZeroRows) {
    // 8 x 1 planes, 10 x 6, literal rows of distinct non-zero bytes, then a run: cut points land
    // at a row boundary, inside a literal span, between a count byte and its value, and at once.
    const uint32_t width = 10, height = 6;
    pcx::Header h = makeHeader(8, 3, width, height);
    h.bytesPerLine = width;
    const size_t lineBytes = 3 * width;
    Bytes body;
    std::vector<Bytes> lines;
    for (uint32_t y = 0; y < height; y++) {
        Bytes line;
        for (size_t i = 0; i < lineBytes; i++) line.push_back(static_cast<uint8_t>(1 + (y * 37 + i) % 150));
        lines.push_back(line);
    }
    // Row 2 is coded as one run of 20 then literals; its count byte sits at body offset 60.
    for (uint32_t y = 0; y < height; y++) {
        if (y == 2) {
            for (size_t i = 0; i < 20; i++) lines[y][i] = 0x33;
            body.push_back(0xC0 | 20);
            body.push_back(0x33);
            body.insert(body.end(), lines[y].begin() + 20, lines[y].end());
        } else {
            body.insert(body.end(), lines[y].begin(), lines[y].end());
        }
    }
    Bytes full = pcxFile(h, body);
    // Converts scanline bytes to the delivered row: blue, green, red per pixel.
    auto toRow = [&](const Bytes& line) {
        Bytes row(3 * width);
        for (uint32_t x = 0; x < width; x++) {
            row[3 * x] = line[2 * width + x];
            row[3 * x + 1] = line[width + x];
            row[3 * x + 2] = line[x];
        }
        return row;
    };

    struct Cut {
        const char* name;
        size_t bodyBytes;     // of the coded image data kept
        uint32_t complete;    // rows fully decoded
        size_t partialBytes;  // scanline bytes of the cut row that were decoded
    } cuts[] = {
        {"no_image_data", 0, 0, 0},       {"inside_row_0", 7, 0, 7},
        {"at_row_boundary", 60, 2, 0},    {"between_count_and_value", 61, 2, 0},
        {"inside_row_2_after_run", 70, 2, 28}, {"whole_file", body.size(), height, 0},
    };
    for (int32_t resultAtEnd : {0, -1}) {
        for (const Cut& c : cuts) {
            SCOPED_TRACE(std::string(c.name) + " read result at end " + std::to_string(resultAtEnd));
            Bytes file(full.begin(), full.begin() + static_cast<long>(pcx::kHeaderSize + c.bodyBytes));
            testhost::FaultPlan plan;
            plan.resultAtEnd = resultAtEnd;
            Session s(file, plan);
            ASSERT_TRUE(s.start());
            const size_t from = s.stream.calls().size();
            const size_t rowBytes = 3 * width;
            // Asked for in two calls, so the call after the end also shows.
            readertest::ReadResult got = readertest::readRows(s, height, rowBytes, {4, 2});
            EXPECT_EQ(got.returned, c.complete);
            for (uint32_t y = 0; y < height; y++) {
                Bytes line(lineBytes, 0);
                if (y < c.complete) line = lines[y];
                if (y == c.complete && y < height)
                    std::copy(lines[y].begin(), lines[y].begin() + static_cast<long>(c.partialBytes), line.begin());
                EXPECT_EQ(readertest::slice(got.rows, y * rowBytes, rowBytes), toRow(line)) << "row " << y;
            }
            EXPECT_EQ(readsAfterEnd(s, from), 0u) << "the ended stream was read again";
            // A later call also delivers zeros without touching the stream.
            std::vector<uint8_t> more(rowBytes, readertest::kUntouched);
            if (c.complete < height) {
                EXPECT_EQ(s.readLines(1, more.data(), 0), 0u);
                EXPECT_EQ(more, Bytes(rowBytes, 0));
                EXPECT_EQ(readsAfterEnd(s, from), 0u);
            }
        }
    }
}

// A 1- or 4-bit or 8-bit file cut short ends the same way: zero rows after the data.
TEST(ReaderStream, ShortFileOfEveryKindZeroFills) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const size_t keep = pcx::kHeaderSize + 5;
        Bytes file(s.file.begin(), s.file.begin() + static_cast<long>(keep));
        Session session(file);
        ASSERT_TRUE(session.start());
        const size_t from = session.stream.calls().size();
        readertest::ReadResult got = readertest::readRows(session, s.height, s.rowBytes);
        EXPECT_EQ(got.returned, 0u);
        EXPECT_EQ(readsAfterEnd(session, from), 0u);
        // Rows after the first hold no file data; whatever the plug-in writes there is 0.
        for (uint32_t y = 1; y < s.height; y++) {
            Bytes row = readertest::slice(got.rows, y * s.rowBytes, s.rowBytes);
            for (size_t i = 0; i < row.size(); i++)
                if (row[i] != 0 && row[i] != readertest::kUntouched) {
                    ADD_FAILURE() << "row " << y << " byte " << i << " is " << int{row[i]};
                    break;
                }
        }
    }
}

}  // namespace
