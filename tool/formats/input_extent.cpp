#include "tool/formats/input_extent.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "tool/formats/picture.h"
#include "tool/formats/png_io.h"
#include "tool/formats/pnm_io.h"

namespace pcxtool {
namespace {

// Where a netpbm header is looked for: the readers of files by name take the same window.
constexpr size_t kHeaderWindow = size_t{1} << 12;

constexpr uint64_t kPngSignatureBytes = 8;
constexpr uint64_t kChunkHeadBytes = 8;  // length and type
constexpr uint64_t kChunkCrcBytes = 4;
constexpr uint32_t kLongestChunk = 0x7FFFFFFF;  // a PNG chunk's length has 31 bits
constexpr char kEndChunk[] = "IEND";

uint32_t loadBigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Chunk by chunk to the end of IEND. A length a PNG cannot have stops the walk where it is:
// the reader refuses the chunk with no more of the stream read.
uint64_t readPngChunks(SpooledInput& in) {
    uint64_t at = kPngSignatureBytes;
    for (;;) {
        in.readUpTo(at + kChunkHeadBytes);
        uint8_t head[kChunkHeadBytes];
        if (in.copy(head, sizeof head, at) != static_cast<int64_t>(sizeof head)) return in.size();
        const uint32_t length = loadBigEndian32(head);
        if (length > kLongestChunk) return at + kChunkHeadBytes;
        at += kChunkHeadBytes + length + kChunkCrcBytes;
        if (std::memcmp(head + 4, kEndChunk, 4) == 0) {
            in.readUpTo(at);
            return std::min(at, in.size());
        }
    }
}

// A plain netpbm file (P1 to P3), read a block at a time to the end of its last sample: the
// numbers of the header, then width x height samples (three a pixel for P3, each a lone digit
// for P1). Stops where a byte that cannot be there comes (the reader then says what is wrong),
// or after a header that gives a size the readers refuse.
class PlainPnmExtent {
public:
    explicit PlainPnmExtent(char magic) : magic_(magic), headerNumbers_(magic == '1' ? 2 : 3) {}

    uint64_t read(SpooledInput& in) {
        uint8_t block[kBlockBytes];
        for (uint64_t at = kMagicBytes;;) {
            in.readUpTo(at + sizeof block);
            const int64_t got = in.copy(block, sizeof block, at);
            if (got <= 0) return in.size();
            for (size_t i = 0; i < static_cast<size_t>(got); i++)
                if (take(block[i])) return at + i + (ended_ ? 0 : 1);
            at += static_cast<uint64_t>(got);
        }
    }

private:
    static constexpr size_t kBlockBytes = size_t{1} << 16;
    static constexpr uint64_t kMagicBytes = 2;
    static constexpr uint64_t kNumberCap = uint64_t{1} << 40;  // past any size or sample read

    static bool isSpace(uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }
    static bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

    // One byte; true once the picture is complete, or at a byte that ends it (ended_: that byte
    // is not part of it).
    bool take(uint8_t b) {
        if (comment_) {
            comment_ = b != '\n';
            return false;
        }
        const bool lone = magic_ == '1' && numbers_ == headerNumbers_;  // a P1 pixel needs no separator
        if (isDigit(b)) {
            if (lone) return sample();
            value_ = std::min(value_ * 10 + (b - '0'), kNumberCap);
            inNumber_ = true;
            return false;
        }
        if (inNumber_ && numberEnded()) {
            ended_ = true;
            return true;
        }
        if (b == '#') {
            comment_ = true;
            return false;
        }
        ended_ = !isSpace(b);
        return ended_;
    }
    // The number just read has ended: true when that completes the picture or its header is refused.
    bool numberEnded() {
        inNumber_ = false;
        if (numbers_ >= headerNumbers_) return sample();
        size_[numbers_++] = value_;
        value_ = 0;
        if (numbers_ < headerNumbers_) return false;
        if (size_[0] == 0 || size_[1] == 0 || size_[0] > kLargestSide || size_[1] > kLargestSide) return true;
        samples_ = size_[0] * size_[1] * (magic_ == '3' ? 3 : 1);
        return false;
    }
    bool sample() {
        value_ = 0;
        return ++seen_ == samples_;
    }

    char magic_;
    uint32_t headerNumbers_;
    uint32_t numbers_ = 0;
    uint64_t size_[3] = {};
    uint64_t value_ = 0, samples_ = 0, seen_ = 0;
    bool comment_ = false, inNumber_ = false, ended_ = false;
};

}  // namespace

uint64_t readPictureOf(SpooledInput& in) {
    uint8_t start[kHeaderWindow];
    auto first = [&in, &start] {
        const int64_t got = in.copy(start, sizeof start, 0);
        return std::span<const uint8_t>(start, got > 0 ? static_cast<size_t>(got) : 0);
    };
    in.readUpTo(kPngSignatureBytes);
    if (looksLikePng(first())) return readPngChunks(in);
    in.readUpTo(kHeaderWindow);
    if (std::optional<uint64_t> length = rawPnmLength(first())) {
        in.readUpTo(*length);
        return std::min(*length, in.size());
    }
    if (const std::span<const uint8_t> kind = first(); looksLikePnm(kind) && kind[1] <= '3')
        return PlainPnmExtent(static_cast<char>(kind[1])).read(in);
    in.readToEnd();
    return in.size();
}

}  // namespace pcxtool
