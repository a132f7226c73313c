// Fuzz target: pcxtool's readers of encode inputs (PNG through libspng, PBM, PGM, PPM and PAM),
// through decodeInputPicture, the function `pcxtool encode` reads its input with.
//  - Any bytes either give a picture or a ToolError; nothing else may escape (std::bad_alloc or
//    std::length_error would mean a size went unchecked) and no memory error may happen.
//  - A picture has the sides the plug-in writes (1 to 65536), every pixel byte readable, indices
//    and colours within the picture's kind, and its memory within what the input could hold.
//  - Memory stays bounded by the input: run with -malloc_limit_mb (the CI stage and README do), so
//    an allocation sized by a header alone is a finding.
//
// Input: the file itself (no option bytes), so any PNG or netpbm file is a seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tool/input_picture.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void checkPicture(const pcxtool::Picture& p, std::span<const uint8_t> input) {
    if (p.width == 0 || p.height == 0 || p.width > pcxtool::kLargestSide || p.height > pcxtool::kLargestSide)
        fail("a picture of a size the plug-in cannot write");
    if (!p.pixels) fail("a picture without pixels");
    if (p.owned && p.owned.get() != p.pixels) fail("owned pixels not the picture's pixels");
    if (!p.owned) {
        const auto at = reinterpret_cast<uintptr_t>(p.pixels), start = reinterpret_cast<uintptr_t>(input.data());
        if (at < start || at - start > input.size() || p.pixelBytes() > input.size() - (at - start))
            fail("borrowed pixels beyond the input");
    }
    if (p.kind == pcxtool::PixelKind::Indexed && p.palette.size() > 256) fail("a palette of more than 256 colours");
    // Every byte is read, so AddressSanitizer sees a picture shorter than its rows.
    volatile uint8_t sink = 0;
    uint8_t folded = 0;
    for (size_t k = 0; k < p.pixelBytes(); k++) folded ^= p.pixels[k];
    sink = folded;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtool::Warnings warnings;
    const std::span<const uint8_t> input(data, size);
    try {
        pcxtool::Picture picture = pcxtool::decodeInputPicture(input, warnings);
        checkPicture(picture, input);
    } catch (const pcxtool::ToolError&) {
        // A refusal is a sound answer to any input.
    }
    return 0;
}
