// How a written file ends: the 256-colour layout with 0x0C and all 256 entries as red, green,
// blue (the host's record as it lies, whatever its count, or the grey ramp when it has no
// palette); every other layout right after its last scanline.
#include <gtest/gtest.h>

#include <string>

#include "pcx/header.h"
#include "tests/host/writer_session.h"
#include "tests/support/pcx_builder.h"

namespace {

using namespace writertest;

TEST(WriterTrailer, PaletteOrGreyRampAfterTheLastScanline) {
    struct Row {
        const char* name;
        uint32_t hasPalette, paletteCount;
        uint16_t paletteInfo;
        bool greyTrailer;
    };
    // The two palette fields are varied apart because they steer different things: the header word
    // follows the count (0 gives 2, otherwise 1), while the trailer follows hasPalette. The last
    // two rows set them against each other, so a writer testing only one field fails there.
    const Row rows[] = {
        {"200 entries: all 256 of the record", 1, 200, 1, false},
        {"full palette", 1, 256, 1, false},
        {"no palette, count 0: grey", 0, 0, 2, true},
        {"a count without hasPalette: colour header, grey ramp", 0, 256, 1, true},
        {"hasPalette with count 0: grey header, the record's entries", 1, 0, 2, false},
    };
    constexpr uint32_t kWidth = 5, kHeight = 3;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HostImage image = blankImage(Layout::Indexed256, kWidth, kHeight);
        image.desc.hasPalette = r.hasPalette;
        image.desc.paletteCount = r.paletteCount;
        // The record is filled even for rows without a palette, so leftover entries cannot pass
        // for the grey ramp. Blue, green and red differ in every entry, which exposes swapped
        // channels: entry 0 must come out as FF 5A 00.
        for (uint32_t k = 0; k < 256; k++)
            image.desc.palette[k] = bgr(static_cast<uint8_t>(k), static_cast<uint8_t>(k ^ 0x5A), static_cast<uint8_t>(255 - k));
        for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = static_cast<uint8_t>(i * 17);
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        EXPECT_EQ(pcx::loadU16(&w.file[68]), r.paletteInfo);

        Bytes trailer = {0x0C};
        for (uint32_t k = 0; k < 256; k++) {
            const PaletteEntry e = image.desc.palette[k];
            if (r.greyTrailer)
                trailer.insert(trailer.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(k)});
            else
                trailer.insert(trailer.end(), {e.red, e.green, e.blue});
        }
        size_t scanlines = 0;
        // Write 0 is the header and the last two are the trailer, so with three rows writes 1 to 3
        // are summed. Adding 2 to i, rather than subtracting from size(), avoids unsigned
        // wraparound when there are few writes.
        for (size_t i = 1; i + 2 < w.writes.size(); i++) scanlines += w.writes[i].size();
        ASSERT_EQ(w.file.size(), 128 + scanlines + trailer.size());
        // 769 is the 0x0C byte plus 256 times 3; the size assertion before it keeps end() - 769
        // inside the file.
        EXPECT_EQ(Bytes(w.file.end() - 769, w.file.end()), trailer)
            << testsupport::hexDump(Bytes(w.file.end() - 769, w.file.end()));
    }
}

TEST(WriterTrailer, OtherLayoutsEndWithTheirLastScanline) {
    for (Layout layout : {Layout::TrueColour, Layout::Mono, Layout::Colours16}) {
        SCOPED_TRACE(layoutName(layout));
        HostImage image = blankImage(layout, 7, 4);
        // Values 0 and 1 are valid indices even in the two-entry palette.
        for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = static_cast<uint8_t>(i % 2);
        const Written w = writeImage(image);
        ASSERT_EQ(w.begun, 1);
        // One header and four scanlines; a trailer would show up as a further write.
        ASSERT_EQ(w.writes.size(), 1u + 4u);
        size_t total = 0;
        for (const Bytes& b : w.writes) total += b.size();
        EXPECT_EQ(w.file.size(), total);
        EXPECT_EQ(Bytes(w.file.end() - w.writes.back().size(), w.file.end()), w.writes.back());
    }
}

}  // namespace
