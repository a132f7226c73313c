// The read and write plans as pure functions: a table of headers (every layout the reader opens,
// every check that refuses one) and a table of host descriptions (every layout the writer
// produces, every size it refuses), each row with the plan or the named refusal it must give.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "pcx/read_plan.h"
#include "pcx/write_plan.h"

namespace {

using pcx::PaletteSource;
using pcx::ReadLayout;
using pcx::ReadRefusal;

// The expected function pointers in the tables below are read from this same table that the
// planners are given, so a row passes when the plan picked the right member of it.
const pcx::Kernels& simple() { return pcx::simpleKernels(); }

// The window starts at (3, 5), not at the origin, so a plan that took Xmax for the width would be
// caught: width 20 gives Xmax 22. The sums are cut to 16 bits, so a width above 65533 or a height
// above 65531 would wrap. bytesPerLine is stored as given and not derived from the width, which
// lets a row ask for padded, short or zero scanlines.
pcx::Header header(uint8_t bits, uint8_t planes, uint16_t width, uint16_t height, uint16_t bytesPerLine) {
    pcx::Header h{};
    h.manufacturer = pcx::kManufacturer;
    h.version = pcx::kVersionWritten;
    h.encoding = pcx::kEncodingRunLength;
    h.bitsPerPixel = bits;
    h.nPlanes = planes;
    h.xmin = 3;
    h.xmax = static_cast<uint16_t>(3 + width - 1);
    h.ymin = 5;
    h.ymax = static_cast<uint16_t>(5 + height - 1);
    h.bytesPerLine = bytesPerLine;
    h.paletteInfo = pcx::kPaletteInfoColour;
    return h;
}

// Takes the header by value, as the other modifiers do, so calls can be nested inside a row
// without touching another row's header.
pcx::Header grey(pcx::Header h) {
    h.paletteInfo = pcx::kPaletteInfoGrey;
    return h;
}

// Filled by position in opens() and refused(), so a field added or moved here must be added or
// moved in both.
struct ReadRow {
    const char* name;
    pcx::Header header;
    ReadRefusal refusal;
    // The plan, when refusal is None.
    ReadLayout layout;
    // lineBytes covers one scanline of all planes, rowBytes one row after unpacking. Nine pixels
    // in 4 planes of 2 bytes make a line of 8 bytes and, at one byte a pixel, a row of 9.
    uint32_t lineBytes, rowBytes, bitDepth, colorType;
    PaletteSource palette;
    uint32_t paletteCount;
    pcx::UnpackFn unpack;  // null: expanded into the row, or (rowBytes 0) nothing to unpack
};

ReadRow opens(const char* name, pcx::Header h, ReadLayout layout, uint32_t lineBytes, uint32_t rowBytes,
              uint32_t bitDepth, uint32_t colorType, PaletteSource palette, uint32_t paletteCount,
              pcx::UnpackFn unpack) {
    return {name, h, ReadRefusal::None, layout, lineBytes, rowBytes, bitDepth, colorType, palette, paletteCount, unpack};
}
// The plan fields are fillers: the test leaves a refused row before it compares them.
ReadRow refused(const char* name, pcx::Header h, ReadRefusal refusal) {
    return {name, h, refusal, ReadLayout::Direct8, 0, 0, 0, 0, PaletteSource::None, 0, nullptr};
}

// Replaces the Xmax that header() worked out, so the width passed there no longer counts. With
// Xmin 3, below 1 gives Xmax 2 and width 2 - 3 + 1 = 0, which is still opened; below 2 gives width
// -1, which is refused. A value above 3 would wrap to a large Xmax.
pcx::Header withWidthBelow(pcx::Header h, uint16_t below) {
    h.xmax = static_cast<uint16_t>(h.xmin - below);
    return h;
}
// The same for the height: with Ymin 5, below 2 gives Ymax 3 and height -1. A value above 5 would
// wrap.
pcx::Header withHeightBelow(pcx::Header h, uint16_t below) {
    h.ymax = static_cast<uint16_t>(h.ymin - below);
    return h;
}
pcx::Header withVersion(pcx::Header h, uint8_t version) {
    h.version = version;
    return h;
}

TEST(ReadPlan, EveryLayoutAndEveryRefusal) {
    const pcx::Kernels& k = simple();
    // The sizes follow from the header. In "true colour", 3 planes of 6 bytes make a line of 18,
    // while the row holds 5 pixels of 3 bytes, 15, without the padding. In the 256-colour rows the
    // row is as long as the scanline, padding included: 6 bytes for a width of 5. Each refused row
    // breaks one rule, apart from the one with both sizes negative, which fixes the order of the
    // checks.
    const ReadRow rows[] = {
        opens("mono", header(1, 1, 20, 2, 4), ReadLayout::Mono1, 4, 20, 8, ColorIndexed, PaletteSource::BlackAndWhite,
              2, k.unpackMono1),
        opens("mono grey", grey(header(1, 1, 20, 2, 4)), ReadLayout::Mono1, 4, 20, 8, ColorGray,
              PaletteSource::GreyRamp, 2, k.unpackMono1),
        opens("16 colours packed", header(4, 1, 7, 2, 4), ReadLayout::Packed4, 4, 7, 8, ColorIndexed,
              PaletteSource::HeaderColormap, 16, k.unpackPacked4),
        opens("16 colours in planes", header(1, 4, 9, 2, 2), ReadLayout::Planar1x4, 8, 9, 8, ColorIndexed,
              PaletteSource::HeaderColormap, 16, k.unpackPlanar1x4),
        opens("16 greys in planes, version without palette", withVersion(header(1, 4, 9, 2, 2), pcx::kVersionNoPalette),
              ReadLayout::Planar1x4, 8, 9, 8, ColorGray, PaletteSource::GreyRamp, 16, k.unpackPlanar1x4),
        opens("256 colours", header(8, 1, 5, 2, 6), ReadLayout::Direct8, 6, 6, 8, ColorIndexed, PaletteSource::Trailer,
              256, nullptr),
        opens("256 greys: a colour trailer may still be found", grey(header(8, 1, 5, 2, 6)), ReadLayout::Direct8, 6, 6,
              8, ColorGray, PaletteSource::ColourTrailerIfAny, 0, nullptr),
        opens("true colour", header(8, 3, 5, 2, 6), ReadLayout::Rgb24, 18, 15, 24, ColorRgb, PaletteSource::None, 0,
              k.unpackRgb24),
        opens("16 colours in two planes of 2 bits", header(2, 2, 9, 1, 4), ReadLayout::GeneralPlanes, 8, 9, 8,
              ColorIndexed, PaletteSource::HeaderColormap, 16, &pcx::unpackGeneralPlanes),
        opens("256 colours in two planes of 4 bits: rows hold the scanline", header(4, 2, 9, 1, 6),
              ReadLayout::GeneralPlanes, 12, 12, 8, ColorIndexed, PaletteSource::Trailer, 256,
              &pcx::unpackGeneralPlanes),
        opens("width 0: rows of no bytes, nothing unpacked", withWidthBelow(header(1, 1, 8, 1, 2), 1),
              ReadLayout::Mono1, 2, 0, 8, ColorIndexed, PaletteSource::BlackAndWhite, 2, nullptr),
        opens("width 0, 256 colours: the row still holds the scanline", withWidthBelow(header(8, 1, 8, 1, 2), 1),
              ReadLayout::Direct8, 2, 2, 8, ColorIndexed, PaletteSource::Trailer, 256, nullptr),
        opens("256 colours, BytesPerLine 0: rows of no bytes", header(8, 1, 8, 1, 0), ReadLayout::Direct8, 0, 0, 8,
              ColorIndexed, PaletteSource::Trailer, 256, nullptr),
        refused("Xmax two below Xmin", withWidthBelow(header(8, 1, 8, 1, 8), 2), ReadRefusal::NegativeWidth),
        refused("Ymax two below Ymin", withHeightBelow(header(8, 1, 8, 1, 8), 2), ReadRefusal::NegativeHeight),
        refused("both below: the width is checked first", withHeightBelow(withWidthBelow(header(8, 1, 8, 1, 8), 2), 2),
                ReadRefusal::NegativeWidth),
        refused("BitsPerPixel 0", header(0, 1, 8, 1, 8), ReadRefusal::NoBitsPerPixel),
        refused("NPlanes 0", header(8, 0, 8, 1, 8), ReadRefusal::NoPlanes),
        refused("2 bits x 1 plane", header(2, 1, 8, 1, 2), ReadRefusal::LayoutNotSupported),
        refused("1 bit x 2 planes", header(1, 2, 8, 1, 2), ReadRefusal::LayoutNotSupported),
        refused("8 bits x 2 planes", header(8, 2, 8, 1, 8), ReadRefusal::LayoutNotSupported),
        refused("8 bits x 4 planes", header(8, 4, 8, 1, 8), ReadRefusal::LayoutNotSupported),
        refused("24 bits x 1 plane", header(24, 1, 8, 1, 24), ReadRefusal::LayoutNotSupported),
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const pcx::ReadPlanResult r = pcx::planRead(row.header, k);
        // A wrong refusal ends the whole test here, so the rows after it are not run. That keeps
        // the code below from comparing a plan that was not made.
        ASSERT_EQ(r.refusal, row.refusal) << pcx::readRefusalText(r.refusal);
        if (!r.ok()) continue;
        const pcx::ReadPlan& p = r.plan;
        EXPECT_EQ(p.layout, row.layout);
        // Headers with a negative width or height have left the loop by now, so the casts to
        // unsigned see zero or more.
        EXPECT_EQ(p.shape.width, static_cast<uint32_t>(pcx::headerWidth(row.header)));
        EXPECT_EQ(p.height, static_cast<uint32_t>(pcx::headerHeight(row.header)));
        EXPECT_EQ(p.shape.planeBytes, row.header.bytesPerLine);
        EXPECT_EQ(p.lineBytes, row.lineBytes);
        EXPECT_EQ(p.rowBytes, row.rowBytes);
        EXPECT_EQ(p.bitDepth, row.bitDepth);
        EXPECT_EQ(p.colorType, row.colorType);
        EXPECT_EQ(p.palette, row.palette);
        EXPECT_EQ(p.paletteCount, row.paletteCount);
        EXPECT_EQ(p.unpack, row.unpack);
        // Direct8 scanlines already hold one byte a pixel, so they can be expanded straight into
        // the output row. With BytesPerLine 0 there is no row to expand into and the flag must be
        // false; with width 0 and BytesPerLine 2 the row still has 2 bytes and it must be true.
        EXPECT_EQ(p.expandIntoRow, row.layout == ReadLayout::Direct8 && row.rowBytes != 0);
        // Holds for every accepted row because header() sets run-length encoding; the plain
        // encoding has its own test below.
        EXPECT_EQ(p.expand, k.expandCodes);
    }
}

// Encoding 0 swaps the expansion for a plain copy and changes nothing else; the functions come
// from the table the plan is given.
TEST(ReadPlan, RowFunctionsComeFromTheEncodingAndTheTable) {
    pcx::Header h = header(8, 3, 5, 2, 6);
    h.encoding = pcx::kEncodingRaw;
    // A copy, because simple() returns a const reference to the table the other tests use.
    pcx::Kernels other = simple();
    other.unpackRgb24 = &pcx::unpackGeneralPlanes;  // any function, to see which table was used
    const pcx::ReadPlanResult r = pcx::planRead(h, other);
    ASSERT_TRUE(r.ok());
    // The two choices are independent: expand follows the header's encoding and ignores the
    // table's expandCodes, while unpack is still taken from the table passed in.
    EXPECT_EQ(r.plan.expand, &pcx::copyPlainBytes);
    EXPECT_EQ(r.plan.unpack, &pcx::unpackGeneralPlanes);

    // The plain copy keeps the expansion's contract: clipped at the line, resumed across blocks.
    const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7};
    // The line takes 5 of the 7 source bytes. The first call is offered 3 and takes them all; the
    // second is offered 4, but only 2 places are left, so it returns 2 and leaves the bytes 6 and
    // 7 unread. The state carries the position from one call to the next, so both calls must be
    // given the same one.
    uint8_t line[5] = {};
    pcx::ExpandState st;
    EXPECT_EQ(pcx::copyPlainBytes(line, 5, st, src, 3), 3u);
    EXPECT_EQ(pcx::copyPlainBytes(line, 5, st, src + 3, 4), 2u);
    EXPECT_EQ(st.produced, 5u);
    EXPECT_EQ(0, std::memcmp(line, src, 5));
}

TEST(ReadPlan, EveryRefusalHasItsOwnText) {
    // Equal texts fall together in a set, so fewer than 6 entries means that two refusals read
    // alike. The list is written by hand: a new refusal has to be added to it and the count
    // raised.
    std::set<std::string> texts;
    for (ReadRefusal r : {ReadRefusal::None, ReadRefusal::NegativeWidth, ReadRefusal::NegativeHeight,
                          ReadRefusal::NoBitsPerPixel, ReadRefusal::NoPlanes, ReadRefusal::LayoutNotSupported})
        texts.insert(pcx::readRefusalText(r));
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_STREQ(pcx::readRefusalText(ReadRefusal::LayoutNotSupported), "layout not supported");
}

// ---- Writing --------------------------------------------------------------------------------

using pcx::PackLayout;
using pcx::WriteRefusal;

// A paletteCount of 0 means no palette at all. Such an 8-bit source is still marked ColorIndexed,
// which is how the grey row of the table is described.
SourceDesc source(uint32_t bitsPerPixel, uint32_t paletteCount, uint32_t width, uint32_t height) {
    SourceDesc d{};
    d.bitsPerPixel = bitsPerPixel;
    d.colorType = bitsPerPixel == 24 ? ColorRgb : ColorIndexed;
    d.hasPalette = paletteCount != 0;
    d.paletteCount = paletteCount;
    // Fills the whole palette whatever paletteCount says. Entry k is (k, k+1, k+2), so exchanged
    // channels show up, and entry 0 is darker than entry 1, so monochrome rows are not inverted
    // unless asked. The last entries wrap in their casts: for k = 254, k+2 becomes 0.
    for (uint32_t k = 0; k < PaletteCapacity; k++)
        d.palette[k] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k + 1), static_cast<uint8_t>(k + 2), 0};
    d.width = width;
    d.height = height;
    return d;
}

// Entry 0 becomes (0, 1, 200) and entry 1 (1, 2, 10). Red and green differ by just 1, so the blue
// values decide that the second entry is the darker.
SourceDesc withInvertedMono(SourceDesc d) {
    d.palette[0].blue = 200;
    d.palette[1].blue = 10;
    return d;
}

struct WriteRow {
    const char* name;
    SourceDesc desc;
    WriteRefusal refusal;
    // The plan, when refusal is None.
    PackLayout layout;
    uint8_t bits, planes;
    uint16_t paletteInfo;
    // 32 bits wide although the header field has 16, so a value cut short in the header would fail
    // the comparison.
    uint32_t planeBytes;
    pcx::PackFn pack;  // null: the host row is the plane
    bool invert;
};

TEST(WritePlan, EveryLayoutAndEveryRefusal) {
    const pcx::Kernels& k = simple();
    // planeBytes is the packed width rounded up to an even count: 5 bytes become 6, 9 pixels of 1
    // bit take 2 bytes, and 5 pixels of 4 bits take 3 and become 4. Two limits meet at width
    // 65536. Xmax can still hold it as 65535, so monochrome passes with 8192 bytes a plane, but at
    // one byte a pixel the plane needs 65536 bytes, one more than a 16-bit BytesPerLine can say.
    const WriteRow rows[] = {
        {"true colour, odd width", source(24, 0, 5, 3), WriteRefusal::None, PackLayout::TrueColour, 8, 3, 0, 6,
         k.packTrueColour, false},
        {"monochrome", source(8, 2, 9, 3), WriteRefusal::None, PackLayout::Monochrome, 1, 1, pcx::kPaletteInfoColour, 2,
         k.packMonochrome, false},
        {"monochrome, second entry darker: bits inverted", withInvertedMono(source(8, 2, 9, 3)), WriteRefusal::None,
         PackLayout::Monochrome, 1, 1, pcx::kPaletteInfoColour, 2, k.packMonochrome, true},
        {"16 colours", source(8, 16, 5, 3), WriteRefusal::None, PackLayout::Colours16, 4, 1, pcx::kPaletteInfoColour, 4,
         k.packColours16, false},
        {"256 colours, even width: the row is the plane", source(8, 256, 4, 3), WriteRefusal::None,
         PackLayout::Colours256, 8, 1, pcx::kPaletteInfoColour, 4, nullptr, false},
        {"256 colours, odd width: padded", source(8, 256, 5, 3), WriteRefusal::None, PackLayout::Colours256, 8, 1,
         pcx::kPaletteInfoColour, 6, &pcx::packColours256, false},
        {"8 bits without a palette: grey", source(8, 0, 4, 3), WriteRefusal::None, PackLayout::Colours256, 8, 1,
         pcx::kPaletteInfoGrey, 4, nullptr, false},
        {"monochrome 65536 wide", source(8, 2, 65536, 1), WriteRefusal::None, PackLayout::Monochrome, 1, 1,
         pcx::kPaletteInfoColour, 8192, k.packMonochrome, false},
        {"width 0", source(24, 0, 0, 3), WriteRefusal::NoWidth, {}, 0, 0, 0, 0, nullptr, false},
        {"height 0", source(24, 0, 3, 0), WriteRefusal::NoHeight, {}, 0, 0, 0, 0, nullptr, false},
        {"width 65537", source(8, 2, 65537, 1), WriteRefusal::WidthTooLarge, {}, 0, 0, 0, 0, nullptr, false},
        {"height 65537", source(8, 2, 1, 65537), WriteRefusal::HeightTooLarge, {}, 0, 0, 0, 0, nullptr, false},
        {"true colour 65536 wide: 65536 bytes a plane", source(24, 0, 65536, 1), WriteRefusal::BytesPerLineTooLarge,
         {}, 0, 0, 0, 0, nullptr, false},
        {"256 colours 65536 wide", source(8, 256, 65536, 1), WriteRefusal::BytesPerLineTooLarge, {}, 0, 0, 0, 0,
         nullptr, false},
    };
    for (const WriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const pcx::WritePlanResult r = pcx::planWrite(row.desc, k);
        ASSERT_EQ(r.refusal, row.refusal) << pcx::writeRefusalText(r.refusal);
        if (!r.ok()) continue;
        const pcx::WritePlan& p = r.plan;
        EXPECT_EQ(p.choice.layout, row.layout);
        EXPECT_EQ(p.choice.bitsPerPixel, row.bits);
        EXPECT_EQ(p.choice.planes, row.planes);
        EXPECT_EQ(p.choice.paletteInfo, row.paletteInfo);
        EXPECT_EQ(p.packShape.planeBytes, row.planeBytes);
        EXPECT_EQ(p.packShape.width, row.desc.width);
        EXPECT_EQ(p.packShape.invert, row.invert);
        // One line is all planes together: 6 bytes in 3 planes give 18 for the true-colour row.
        EXPECT_EQ(p.lineBytes, row.planeBytes * row.planes);
        // The room for encoded data is worked out for the whole line, not for one plane.
        EXPECT_EQ(p.packBytes, pcx::encodedPlaneBound(p.lineBytes));
        EXPECT_EQ(p.pack, row.pack);
        EXPECT_EQ(p.encode, k.encodePlane);
        // The grey row expects a trailer too, since it shares the Colours256 layout.
        EXPECT_EQ(p.appendTrailer, row.layout == PackLayout::Colours256);

        // The header carries the plan and, for 16 colours and monochrome, the colour map.
        const pcx::Header h = pcx::headerFor(p, row.desc, 72, 96);
        EXPECT_EQ(h.bitsPerPixel, row.bits);
        EXPECT_EQ(h.nPlanes, row.planes);
        EXPECT_EQ(h.bytesPerLine, row.planeBytes);
        // Xmax holds width - 1, so the 65536-wide row is stored as 65535. Widened before the
        // addition, it gives 65536 and not 0.
        EXPECT_EQ(uint32_t{h.xmax} + 1, row.desc.width);
        EXPECT_EQ(uint32_t{h.ymax} + 1, row.desc.height);
        // The two resolutions differ, so exchanging them would be noticed.
        EXPECT_EQ(h.hDpi, 72);
        EXPECT_EQ(h.vDpi, 96);
        // Monochrome maps both entries, swapped when the bits are inverted; other layouts none.
        const bool mapped = row.layout == PackLayout::Colours16 || row.layout == PackLayout::Monochrome;
        for (size_t entry : {0u, 1u}) {
            // With inverted bits, pixel value 0 stands for the source's entry 1, so each map entry
            // is expected from the other palette entry.
            const size_t from = row.invert ? 1 - entry : entry;
            // Without inversion entry 0's red is 0 in the source palette as well, so there the
            // blue check, which expects 2, is the one that tells a written entry from an empty
            // one.
            EXPECT_EQ(h.colormap[3 * entry], mapped ? row.desc.palette[from].red : 0) << "entry " << entry;
            EXPECT_EQ(h.colormap[3 * entry + 2], mapped ? row.desc.palette[from].blue : 0) << "entry " << entry;
        }
    }
}

TEST(WritePlan, EveryRefusalHasItsOwnText) {
    // Counted through a set as for the read refusals: a new refusal needs a place in this list and
    // a higher count.
    std::set<std::string> texts;
    for (WriteRefusal r : {WriteRefusal::None, WriteRefusal::NoWidth, WriteRefusal::NoHeight, WriteRefusal::WidthTooLarge,
                           WriteRefusal::HeightTooLarge, WriteRefusal::BytesPerLineTooLarge})
        texts.insert(pcx::writeRefusalText(r));
    EXPECT_EQ(texts.size(), 6u);
}

}  // namespace
