// How an opened file describes itself: colour type, depth, palette and resolution from the header
// (and the 256-colour trailer), and the ImageInfo and ImageDesc records written byte for byte.
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "tests/host/reader_session.h"

namespace {

using readertest::Bytes;
using readertest::Session;
using testsupport::appendTrailer;
using testsupport::colourRgb;
using testsupport::greyRampRgb;
using testsupport::makeHeader;
using testsupport::pcxFile;

using Rgb = std::array<uint8_t, 3>;
using Palette = std::vector<Rgb>;

// Header colour map entries that differ from any ramp and from black and white.
void fillColormap(pcx::Header& h) {
    // The formula 7 + 13 * i is repeated in colormapPalette, so the two must change together.
    // Values wrap at 8 bits: i = 20 gives 267, stored as 11.
    for (size_t i = 0; i < pcx::kColormapBytes; i++) h.colormap[i] = static_cast<uint8_t>(7 + 13 * i);
}
// Rebuilds the expected palette from the formula instead of reading the header back, so swapped or
// shifted colour map bytes show up as a mismatch. Entry 1 covers bytes 3, 4 and 5 and is therefore
// 46, 59, 72.
Palette colormapPalette() {
    Palette p;
    for (size_t k = 0; k < 16; k++)
        p.push_back({static_cast<uint8_t>(7 + 13 * (3 * k)), static_cast<uint8_t>(7 + 13 * (3 * k + 1)),
                     static_cast<uint8_t>(7 + 13 * (3 * k + 2))});
    return p;
}
Palette fromRgb(const Bytes& rgb) {
    Palette p;
    // Stopping at k + 2 drops an incomplete last triplet instead of reading past the end. A
    // 768-byte trailer gives 256 entries.
    for (size_t k = 0; k + 2 < rgb.size(); k += 3) p.push_back({rgb[k], rgb[k + 1], rgb[k + 2]});
    return p;
}
Palette levels(std::initializer_list<int> values) {
    Palette p;
    for (int v : values) p.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    return p;
}
const Palette kBlackWhite = levels({0, 255});
// Steps of 16, except that the last level is 255 and not 240, so the ramp still reaches full
// white.
const Palette kGrey16 = levels({0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 255});

// The record a host should hold after OpenRead: every field the reader does not name is 0.
ImageInfo expectedInfo(uint32_t colorType, uint32_t depth, uint32_t width, uint32_t height, const Palette& palette) {
    ImageInfo e;
    // Clears padding as well as fields, because the result is compared with memcmp and a stray
    // byte anywhere would count as a difference.
    std::memset(&e, 0, sizeof e);
    e.structSize = 1088;
    e.formatId = 5;
    e.colorType = colorType;
    e.bitDepth = depth;
    // An empty palette means both the flag and the count are 0, and all palette entries stay zero
    // from the memset.
    e.hasPalette = palette.empty() ? 0 : 1;
    e.paletteCount = static_cast<uint32_t>(palette.size());
    for (size_t k = 0; k < palette.size(); k++) {
        e.palette[k].red = palette[k][0];
        e.palette[k].green = palette[k][1];
        e.palette[k].blue = palette[k][2];
    }
    e.width = width;
    e.height = height;
    return e;
}

// Gives an empty string when the blocks are equal. The callers stream it into an EXPECT, which
// evaluates it only on failure, so it costs nothing in a passing run.
std::string firstDifference(const void* a, const void* b, size_t size) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < size; i++)
        if (x[i] != y[i])
            return "first difference at byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " +
                   std::to_string(y[i]);
    return "";
}

// A file of the given layout, 6 x 2 pixels, coded as zero bytes, with the header adjusted.
Bytes layoutFile(uint8_t bits, uint8_t planes, const std::function<void(pcx::Header&)>& adjust) {
    pcx::Header h = makeHeader(bits, planes, 6, 2);
    // The colour map is filled before adjust runs, so a case can still override any header field,
    // and the body size below uses the adjusted values.
    fillColormap(h);
    if (adjust) adjust(h);
    // Two rows of zeros. In PCX run coding a byte below 0xC0 stands for itself, so one coded byte
    // is needed for each decoded one.
    Bytes body(size_t{h.bytesPerLine} * h.nPlanes * 2, 0);
    return pcxFile(h, body);
}
Bytes withTrailer(Bytes file, const Bytes& rgb, uint8_t marker = 0x0C) {
    appendTrailer(file, rgb);
    // The trailer is one marker byte and 768 palette bytes, so the marker sits 769 from the end.
    // It can only be replaced after appendTrailer has run, and rgb must be exactly 768 bytes for
    // the offset to hold.
    file[file.size() - 769] = marker;
    return file;
}
auto version(uint8_t v) {
    // Captures v by value, since the lambda is called after this function has returned.
    return [v](pcx::Header& h) { h.version = v; };
}
auto paletteInfo(uint16_t v) {
    return [v](pcx::Header& h) { h.paletteInfo = v; };
}

struct DescribeCase {
    const char* name;
    Bytes file;
    uint32_t colorType, depth;
    Palette palette;  // empty: no palette
    // Expected bytes of one line over all planes, each plane's line being an even number of bytes.
    // Six 1-bit pixels need 1 byte, rounded up to 2, so four planes make 8 and eight planes make
    // 16.
    uint32_t lineBytes;
};

Bytes zeroRgb() { return Bytes(768, 0); }
Bytes nearlyRampRgb() {
    Bytes rgb = greyRampRgb();
    // Flipping a single bit is enough to make the trailer count as a colour palette, which shows
    // that the ramp test has to look at every entry exactly.
    rgb[3 * 200 + 1] ^= 1;  // one green byte off the ramp
    return rgb;
}
// 896 bytes whose last 769 start with 0x0C and hold a colour palette: too short for a header
// plus a trailer, so the marker byte is really the header's last byte.
Bytes tooShortForTrailer() {
    pcx::Header h = makeHeader(8, 1, 2, 1);
    h.paletteInfo = 2;
    // The file is 128 + 768 = 896 bytes, so the position 769 from the end is offset 127, inside
    // the header.
    h.filler[pcx::kFillerBytes - 1] = 0x0C;
    return pcxFile(h, colourRgb());
}
// Exactly a header plus a trailer.
Bytes justHeaderAndTrailer() {
    // 128 + 769 = 897 bytes, one more than the file above and the smallest in which a trailer can
    // be found. There is no image data, so this file is only good for opening and describing.
    pcx::Header h = makeHeader(8, 1, 2, 1);
    h.paletteInfo = 2;
    Bytes file = pcxFile(h, {});
    appendTrailer(file, colourRgb());
    return file;
}

// The rules the table pins down: version 3, or paletteInfo 2 or 0x5555, marks a file grey, while
// paletteInfo 0 counts as colour. Grey 16-level layouts replace the header colour map with
// kGrey16. Grey 8-bit layouts have no palette unless a marked trailer holds something other than a
// ramp or all zeros. One-bit files get black and white either way and differ only in colour type;
// 24-bit files ignore the flag.
std::vector<DescribeCase> describeCases() {
    const Palette colour = fromRgb(colourRgb());
    return {
        {"mono_colour_ignores_colormap", layoutFile(1, 1, nullptr), ColorIndexed, 8, kBlackWhite, 2},
        {"mono_paletteinfo0_colour", layoutFile(1, 1, paletteInfo(0)), ColorIndexed, 8, kBlackWhite, 2},
        {"mono_version3_grey", layoutFile(1, 1, version(3)), ColorGray, 8, kBlackWhite, 2},
        {"mono_paletteinfo_5555_grey", layoutFile(1, 1, paletteInfo(0x5555)), ColorGray, 8, kBlackWhite, 2},
        {"packed4_colormap", layoutFile(4, 1, nullptr), ColorIndexed, 8, colormapPalette(), 4},
        {"planar1x4_colormap", layoutFile(1, 4, nullptr), ColorIndexed, 8, colormapPalette(), 8},
        {"packed4_paletteinfo2_ramp", layoutFile(4, 1, paletteInfo(2)), ColorGray, 8, kGrey16, 4},
        {"planar1x4_version3_ramp", layoutFile(1, 4, version(3)), ColorGray, 8, kGrey16, 8},
        {"general2x2_colormap", layoutFile(2, 2, nullptr), ColorIndexed, 8, colormapPalette(), 4},
        {"indexed8_trailer", withTrailer(layoutFile(8, 1, nullptr), colourRgb()), ColorIndexed, 8, colour, 6},
        {"indexed8_paletteinfo0_trailer", withTrailer(layoutFile(8, 1, paletteInfo(0)), colourRgb()), ColorIndexed, 8,
         colour, 6},
        // Colour files take the last 768 bytes whatever byte comes before them.
        {"indexed8_marker_not_examined", withTrailer(layoutFile(8, 1, nullptr), colourRgb(), 0x00), ColorIndexed, 8,
         colour, 6},
        {"indexed8_grey_ramp_trailer_stays_indexed", withTrailer(layoutFile(8, 1, nullptr), greyRampRgb()),
         ColorIndexed, 8, fromRgb(greyRampRgb()), 6},
        {"grey8_no_trailer", layoutFile(8, 1, paletteInfo(2)), ColorGray, 8, {}, 6},
        {"grey8_ramp_trailer", withTrailer(layoutFile(8, 1, paletteInfo(2)), greyRampRgb()), ColorGray, 8, {}, 6},
        {"grey8_zero_trailer", withTrailer(layoutFile(8, 1, paletteInfo(2)), zeroRgb()), ColorGray, 8, {}, 6},
        {"grey8_colour_bytes_without_marker", withTrailer(layoutFile(8, 1, paletteInfo(2)), colourRgb(), 0x0D),
         ColorGray, 8, {}, 6},
        {"grey8_too_short_for_trailer", tooShortForTrailer(), ColorGray, 8, {}, 2},
        // A grey-flagged file that ends with a real colour trailer is delivered in its colours.
        {"grey8_colour_trailer", withTrailer(layoutFile(8, 1, paletteInfo(2)), colourRgb()), ColorIndexed, 8, colour,
         6},
        {"grey8_nearly_ramp_trailer", withTrailer(layoutFile(8, 1, paletteInfo(2)), nearlyRampRgb()), ColorIndexed, 8,
         fromRgb(nearlyRampRgb()), 6},
        {"version3_8bit_colour_trailer", withTrailer(layoutFile(8, 1, version(3)), colourRgb()), ColorIndexed, 8,
         colour, 6},
        {"paletteinfo_5555_8bit_colour_trailer", withTrailer(layoutFile(8, 1, paletteInfo(0x5555)), colourRgb()),
         ColorIndexed, 8, colour, 6},
        {"grey8_exactly_header_and_trailer", justHeaderAndTrailer(), ColorIndexed, 8, colour, 2},
        {"general4x2_trailer", withTrailer(layoutFile(4, 2, nullptr), colourRgb()), ColorIndexed, 8, colour, 8},
        {"general1x8_grey", layoutFile(1, 8, paletteInfo(2)), ColorGray, 8, {}, 16},
        {"rgb24", layoutFile(8, 3, nullptr), ColorRgb, 24, {}, 18},
        {"rgb24_paletteinfo_ignored", layoutFile(8, 3, paletteInfo(2)), ColorRgb, 24, {}, 18},
    };
}

class Describe : public ::testing::TestWithParam<int> {};

// Every rule, over a plain stream and over one that delivers a byte per read (the header and
// trailer reads must collect all their bytes).
TEST_P(Describe, ColourTypeDepthPaletteAndRecords) {
    const bool byteStream = GetParam() == 1;
    for (const DescribeCase& c : describeCases()) {
        SCOPED_TRACE(c.name);
        testhost::FaultPlan plan;
        if (byteStream) plan.maxBytesPerRead = 1;
        pcx::Header h;
        {
            // Parses the header from the finished file, so the expected size follows each case,
            // including the 2 x 1 files among the 6 x 2 ones.
            uint8_t raw[pcx::kHeaderSize];
            std::memcpy(raw, c.file.data(), sizeof raw);
            h = pcx::parseHeader(raw);
        }
        Session s(c.file, plan);
        // A failed ASSERT leaves the whole test and skips the remaining cases, while a failed
        // EXPECT lets the loop go on.
        ASSERT_NE(s.instance, nullptr);

        ImageInfo info;
        // The sentinel makes a field the reader forgot to write visible, even one expected to be
        // 0. The size is set afterwards because the fill overwrites it too.
        testhost::fillSentinel(info);
        info.structSize = sizeof info;
        ASSERT_EQ(s.ops->openRead(s.instance, &info), 1);
        ImageInfo want = expectedInfo(c.colorType, c.depth, uint32_t{h.xmax} - h.xmin + 1,
                                      uint32_t{h.ymax} - h.ymin + 1, c.palette);
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << firstDifference(&info, &want, sizeof info);

        ImageDesc desc;
        testhost::fillSentinel(desc);
        ASSERT_EQ(s.describe(desc), 1);
        ImageDesc wantDesc;
        // Unlike the ImageInfo record, this one starts from the sentinel and not from zero: bytes
        // the reader leaves alone must still hold the host's old contents.
        testhost::fillSentinel(wantDesc);
        wantDesc.structSize = 1604;
        wantDesc.host4 = 1;
        wantDesc.host8 = 1;
        wantDesc.host12 = 0;
        wantDesc.hasPalette = want.hasPalette;
        // Without a palette, the count and the entries must both stay untouched. With one, only
        // the used entries are written: for black and white that is two, and the sentinel must
        // survive from the third on.
        if (want.hasPalette) {
            wantDesc.paletteCount = want.paletteCount;
            std::memcpy(wantDesc.palette, want.palette, want.paletteCount * sizeof(PaletteEntry));
        }
        wantDesc.host1052 = 0;
        wantDesc.host1056 = 0;
        wantDesc.width = want.width;
        wantDesc.height = want.height;
        wantDesc.lineBytes = c.lineBytes;
        wantDesc.host1072 = 1;
        wantDesc.host1076 = 1;
        wantDesc.host1080 = 255;
        wantDesc.host1084 = 0;
        EXPECT_EQ(std::memcmp(&desc, &wantDesc, sizeof desc), 0) << firstDifference(&desc, &wantDesc, sizeof desc);
    }
}
INSTANTIATE_TEST_SUITE_P(Streams, Describe, ::testing::Values(0, 1),
                         [](const auto& p) { return p.param ? std::string("ByteAtATime") : std::string("Plain"); });

// The host's ImageInfo receives min(its size, 1088) bytes, nothing when its size is 0 or less.
TEST(DescribeRecords, ImageInfoCopiedBySize) {
    struct Case {
        // Signed on purpose of the rule tested: -1 must count as below zero, since read as
        // unsigned it would be huge and let all 1088 bytes through.
        int32_t hostSize;
        size_t written;
    } cases[] = {{16, 16}, {1, 1}, {1088, 1088}, {2000, 1088}, {0, 0}, {-1, 0}};
    Bytes file = withTrailer(layoutFile(8, 1, nullptr), colourRgb());
    ImageInfo want = expectedInfo(ColorIndexed, 8, 6, 2, fromRgb(colourRgb()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostSize);
        Session s(file);
        // Larger than both 1088 and the biggest host size, so a copy that runs too far lands
        // inside the buffer and is caught by the comparison.
        std::vector<uint8_t> record(2048, readertest::kUntouched);
        std::memcpy(record.data(), &c.hostSize, sizeof c.hostSize);
        ASSERT_EQ(s.ops->openRead(s.instance, reinterpret_cast<ImageInfo*>(record.data())), 1);
        std::vector<uint8_t> expected(2048, readertest::kUntouched);
        std::memcpy(expected.data(), &c.hostSize, sizeof c.hostSize);
        // The copy starts at the size field itself, so the host's size is overwritten too: 2000
        // becomes 1088, and a host size of 16 also ends up as 1088. With size 1 only the first
        // byte of that field changes.
        std::memcpy(expected.data(), &want, c.written);
        EXPECT_EQ(record, expected) << firstDifference(record.data(), expected.data(), record.size());
    }
}

// Sizes from the edges: max - min + 1 in signed arithmetic; width or height 0 open, below fails.
TEST(DescribeSize, EdgesGiveWidthAndHeight) {
    struct Case {
        uint16_t xmin, xmax, ymin, ymax;
        int32_t opens;
        // Not compared when opens is 0.
        uint32_t width, height;
    } cases[] = {
        {0, 0, 0, 0, 1, 1, 1},          {5, 41, 3, 25, 1, 37, 23},       {7, 6, 0, 1, 1, 0, 2},
        {7, 5, 0, 1, 0, 0, 0},          {0, 3, 9, 8, 1, 4, 0},           {0, 3, 9, 7, 0, 0, 0},
        {0, 65535, 0, 0, 1, 65536, 1},  {65535, 0, 0, 0, 0, 0, 0},       {0, 65535, 0, 65535, 1, 65536, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xmin) + ".." + std::to_string(c.xmax) + " x " + std::to_string(c.ymin) +
                     ".." + std::to_string(c.ymax));
        // 24-bit files need neither palette nor trailer, so a bare header is enough to open. Only
        // the edges are changed below; the other fields stay as made for a 1 x 1 image.
        pcx::Header h = makeHeader(8, 3, 1, 1);
        h.xmin = c.xmin;
        h.xmax = c.xmax;
        h.ymin = c.ymin;
        h.ymax = c.ymax;
        Session s(pcxFile(h, {}));
        ImageInfo info;
        testhost::fillSentinel(info);
        info.structSize = sizeof info;
        // Edges 7..6 give width 0 and open, 7..5 give -1 and are refused, and 0..65535 give 65536,
        // which no longer fits in 16 bits.
        ASSERT_EQ(s.ops->openRead(s.instance, &info), c.opens);
        if (c.opens) {
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
        } else {
            EXPECT_EQ(info.colorType, 0xA5A5A5A5u) << "a refused file must not write the host's record";
        }
    }
}

}  // namespace
