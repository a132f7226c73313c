#include "tool/formats/missing_rows.h"

#include <algorithm>
#include <string>

#include "pcx/header.h"
#include "pcx/rle.h"

namespace pcxtool {
namespace {

constexpr uint64_t kCodeBytes = 2;                  // a count and its value
constexpr uint64_t kLongestRun = pcx::kRunCountMask;  // what one count gives at most
constexpr uint64_t kMebibyte = uint64_t{1} << 20;

// The fewest bytes of codes that give a scanline of `bytes`.
uint64_t leastCodedBytes(uint64_t bytes) {
    const uint64_t rest = bytes % kLongestRun;  // 1 byte stands for itself, more take a run
    return bytes / kLongestRun * kCodeBytes + std::min(rest, kCodeBytes);
}

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + kMebibyte - 1) / kMebibyte) + " MiB"; }

}  // namespace

uint64_t mostRowsHeld(const HeaderFacts& header, uint64_t fileBytes) {
    const uint64_t scanline = uint64_t{header.bytesPerLine} * header.planes;
    const uint64_t least = header.encoding == pcx::kEncodingRaw ? scanline : leastCodedBytes(scanline);
    if (least == 0) return UINT64_MAX;  // scanlines of no bytes need no data
    return fileBytes > pcx::kHeaderSize ? (fileBytes - pcx::kHeaderSize) / least : 0;
}

void refuseLargeFill(const HeaderFacts& header, const Picture& shape, uint64_t fileBytes) {
    const uint64_t held = mostRowsHeld(header, fileBytes);
    if (held >= shape.height) return;
    const uint64_t missing = shape.height - held;
    const uint64_t zeros = missing * shape.rowBytes();
    if (zeros <= kLargestFill) return;
    throw ToolError("the header gives " + std::to_string(shape.height) + " rows but the " + std::to_string(fileBytes) +
                    " bytes of input hold at most " + std::to_string(held) + "; the other " + std::to_string(missing) +
                    " would be " + mebibytes(zeros) + " of zeros, more than " + mebibytes(kLargestFill) +
                    " (--fill-missing writes them)");
}

}  // namespace pcxtool
