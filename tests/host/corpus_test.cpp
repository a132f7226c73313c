// The real files of the corpus through the plug-in, against the RGB decodes that every peer able
// to read them agreed on (tests/corpus/ref). Where our reader deliberately differs from those
// peers, the table says so and what is checked instead.
#include <map>
#include <string>

#include "tests/host/reader_session.h"
#include "tests/support/images.h"

namespace {

using readertest::Bytes;

// The value selects the branch in FilesAgainstPeerReferences. Ref and GreyVersion3 both demand
// that the file opens; they differ in where the expected pixels come from, a stored reference for
// the first, and the indices of a sibling file plus a computed ramp for the second.
enum class Expect {
    Ref,          // decodes completely and matches ref/<name>.ppm pixel for pixel
    Refused,      // a layout (or container) the reader does not open
    GreyVersion3  // Version 3 at 1 or 4 bits is a grey ramp; the peers take the header's colours
};

// References are found by file name without directory, so two rows whose files have the same name
// in different directories would share one reference and one entry in EveryReferenceHasARow. Keep
// the names distinct.
struct CorpusCase {
    const char* path;  // under tests/corpus/
    Expect expect;
    // Text for the failure trace; no check depends on it. It may be empty but not null, because
    // its first character is read.
    const char* note;
};

const CorpusCase kCases[] = {
    {"pcx/agon-pdia-map_of_Africa.pcx", Expect::Ref, "4 bits packed"},
    {"pcx/allegro5-allegro.pcx", Expect::Ref, ""},
    {"pcx/allegro5-mask.pcx", Expect::Ref, ""},
    {"pcx/allegro5-mysha.pcx", Expect::Ref, ""},
    {"pcx/allegro5-rgb.pcx", Expect::Ref, ""},
    {"pcx/commonsimaging-1plane4bppCompressed.pcx", Expect::Ref, ""},
    {"pcx/commonsimaging-1plane8bppCompressed.pcx", Expect::Ref, ""},
    {"pcx/commonsimaging-3plane8bppCompressed.pcx", Expect::Ref, ""},
    {"pcx/commonsimaging-3plane8bppUncompressed.pcx", Expect::Ref, "Encoding 0, read as plain bytes"},
    {"pcx/commonsimaging-4plane1bppCompressed.pcx", Expect::Ref, ""},
    {"pcx/commonsimaging-dsc0307-small.pcx", Expect::Ref, ""},
    {"pcx/fudge-giant.pcx", Expect::Ref, "BytesPerLine one more than the width"},
    {"pcx/fudge-icons.pcx", Expect::Ref, ""},
    {"pcx/imagemagick-input.pcx", Expect::Ref, "true colour with an unused trailer"},
    {"pcx/kimageformats-read-16color.pcx", Expect::Ref, ""},
    {"pcx/kimageformats-read-bw.pcx", Expect::Ref, ""},
    {"pcx/kimageformats-read-indexed8.pcx", Expect::Ref, ""},
    {"pcx/kimageformats-read-rgb-gimp-2.8.10.pcx", Expect::Ref, ""},
    {"pcx/kimageformats-write-Format_Grayscale16.pcx", Expect::Ref, "grey-ramp trailer, PaletteInfo 1"},
    {"pcx/kimageformats-write-Format_RGB444.pcx", Expect::Ref, ""},
    {"pcx/kimageformats-write-bw.pcx", Expect::Ref, ""},
    {"pcx/pcxjs-clown.pcx", Expect::Ref, ""},
    {"pcx/pillow-odd_stride.pcx", Expect::Ref, ""},
    {"pcx/pysdl2-surfacetest.pcx", Expect::Ref, ""},
    {"pcx/sail-bpp1-indexed.pcx", Expect::Ref, ""},
    {"pcx/sail-bpp24-rgb.pcx", Expect::Ref, ""},
    {"pcx/sail-bpp8-indexed.pcx", Expect::Ref, ""},
    {"pcx/sdlimage-sample.pcx", Expect::Ref, "odd width, padded"},
    {"pcx/zint-gridmatrix_fg_0.75.pcx", Expect::Ref, ""},
    {"pcx/zint-ultracode_a.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-ffmpeg-gray.pcx", Expect::Ref, "PaletteInfo 0 counts as colour"},
    {"pcx/generated/gen-ffmpeg-pal8.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-ffmpeg-rgb24.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-ffmpeg-rgb4_byte.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-gs-pcx256.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-gs-pcxcmyk.pcx", Expect::Ref, "4 bits packed, Version 2, header colour map"},
    {"pcx/generated/gen-gs-pcxgray.pcx", Expect::Ref, "PaletteInfo 2: grey without palette"},
    {"pcx/generated/gen-im-grey.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-im-mono.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-im-palette16.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-im-palette216.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-im-truecolor.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c16-8bit.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c16-default.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c16-packed.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c16-stdpalette.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c16-xpos5-ypos3.pcx", Expect::Ref, "non-zero Xmin and Ymin"},
    {"pcx/generated/gen-netpbm-c2-planes4.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-c216-default.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-grey-default.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-netpbm-rgb-default.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-pillow-modeL.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-pillow-modeP-37x1.pcx", Expect::Ref, ""},
    {"pcx/generated/gen-pillow-modeRGB.pcx", Expect::Ref, ""},
    // 1 bit x 1 plane: bit 0 black, bit 1 white, whatever the header's colour map holds; the refs are
    // the decodes of Pillow and FFmpeg, which follow that rule (make_mono_refs.py)
    {"pcx/agon-MICHELLE.PCX", Expect::Ref, "1 bit mono, header colour map not black and white"},
    {"pcx/agon-MOUNT12A.PCX", Expect::Ref, "1 bit mono, header colour map not black and white"},
    {"pcx/agon-SAPR016.PCX", Expect::Ref, "1 bit mono, odd width"},
    {"pcx/commonsimaging-1plane1bppCompressed.pcx", Expect::Ref, "1 bit mono, Version 3"},
    {"pcx/commonsimaging-1plane1bppUncompressed.pcx", Expect::Ref, "1 bit mono, Encoding 0"},
    {"pcx/twelvemonkeys-CGA_BW.PCX", Expect::Ref, "1 bit mono, header colour map red and black"},
    {"pcx/twelvemonkeys-no-palette-monochrome.pcx", Expect::Ref, "1 bit mono, Version 3"},
    {"pcx/generated/gen-gs-pcxmono.pcx", Expect::Ref, "1 bit mono, Version 2, odd width"},
    {"pcx/generated/gen-netpbm-c2-default.pcx", Expect::Ref, "1 bit mono, odd width"},
    {"pcx/generated/gen-pillow-mode1.pcx", Expect::Ref, "1 bit mono, Version 2, odd width"},
    // Our reader holds where the peers differ:
    {"pcx/generated/gen-netpbm-c16-version3.pcx", Expect::GreyVersion3,
     "the peers use the header colour map; checked: the indices of gen-netpbm-c16-default.pcx (the same file "
     "but for its Version byte) with the 16-level grey ramp"},
    {"pcx/commonsimaging-1plane2bppCompressed.pcx", Expect::Refused, "2 bits x 1 plane; the peers read it"},
    {"pcx/commonsimaging-2plane1bppCompressed.pcx", Expect::Refused, "1 bit x 2 planes; the peers read it"},
    {"pcx/kimageformats-read-ICONDOC.pcx", Expect::Refused, "1 bit x 3 planes; the peers read it"},
    {"pcx/twelvemonkeys-animals.pcx", Expect::Refused, "1 bit x 3 planes; the peers read it"},
    {"pcx/twelvemonkeys-CGA_FSD.PCX", Expect::Refused, "2 bits x 1 plane (CGA); the peers read it"},
    {"pcx/twelvemonkeys-CGA_TST1.PCX", Expect::Refused, "2 bits x 1 plane (CGA); the peers read it"},
    {"pcx/generated/gen-netpbm-c4-default.pcx", Expect::Refused, "1 bit x 2 planes; the peers read it"},
    {"pcx/generated/gen-netpbm-c4-packed.pcx", Expect::Refused, "2 bits x 1 plane; the peers read it"},
    {"pcx/imagemagick-input.dcx", Expect::Refused, "a DCX container, not a PCX stream; its first page has a ref"},
    {"pcx/generated/gen-im-3page.dcx", Expect::Refused, "a DCX container, not a PCX stream; its pages have refs"},
    // Refused, and no peer agreement to hold against either:
    {"pcx/commonsimaging-1plane24bppCompressed.pcx", Expect::Refused, "24 bits x 1 plane"},
    {"pcx/kimageformats-read-dice_rgba.pcx", Expect::Refused, "8 bits x 4 planes"},
    {"pcx/kimageformats-write-Format_ARGB4444_Premultiplied.pcx", Expect::Refused, "8 bits x 4 planes"},
    {"pcx/zint-code11_fgbgtrans.pcx", Expect::Refused, "8 bits x 4 planes"},
    {"pcx/generated/gen-im-truecolor-alpha.pcx", Expect::Refused, "8 bits x 4 planes"},
};

// Ends in a slash, so relative paths are appended directly.
std::string corpusDir() { return testsupport::testDataDir() + "/corpus/"; }
// Without a slash rfind gives npos, adding 1 wraps to 0 and the whole path comes back. With one,
// pcx/generated/gen-im-grey.pcx becomes gen-im-grey.pcx, extension kept.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The decoded image as red, green, blue per pixel, as a viewer would show it.
std::vector<uint8_t> toRgb(const testhost::DecodedImage& d) {
    std::vector<uint8_t> rgb;
    // Width is widened first so that the product is not computed in 32 bits.
    rgb.reserve(size_t{d.info.width} * d.info.height * 3);
    for (uint32_t y = 0; y < d.info.height; y++) {
        // Rows are stepped by rowBytes, not by the bytes their pixels need, so padding at the end
        // of a row never reaches the RGB output.
        const uint8_t* row = d.pixels.data() + size_t{y} * d.rowBytes;
        for (uint32_t x = 0; x < d.info.width; x++) {
            // At 24 bits a pixel is stored blue, green, red, so the three bytes are taken in
            // reverse to match the order of the PPM reference.
            if (d.info.bitDepth == 24) {
                rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            } else if (d.info.hasPalette) {
                // Below 24 bits each pixel takes a whole byte, even where the file packs several
                // into one, so x indexes the row directly and the byte indexes the palette.
                const PaletteEntry& e = d.info.palette[row[x]];
                rgb.insert(rgb.end(), {e.red, e.green, e.blue});
            } else {
                // With no palette the byte is itself the grey level and serves for all three
                // channels.
                rgb.insert(rgb.end(), {row[x], row[x], row[x]});
            }
        }
    }
    return rgb;
}

// Builds the failure message for two RGB buffers. Only their common length is compared, so buffers
// that differ in length alone give an empty string; the caller checks the dimensions beforehand.
std::string firstPixelDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width) {
    // A value of a.size() in first means that no difference has been found yet, since no pixel can
    // start there.
    size_t differ = 0, first = a.size();
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
            if (first == a.size()) first = i;
            differ++;
        }
    if (!differ) return "";
    // Turns a byte offset into coordinates: at width 10, offset 69 is pixel 23, reported as (3,2).
    // Width is used as a divisor only once a difference exists, so an empty image does not divide
    // by zero.
    size_t p = first / 3;
    return std::to_string(differ) + " pixels differ, first at (" + std::to_string(p % width) + "," +
           std::to_string(p / width) + "): ours " + std::to_string(a[first]) + "," + std::to_string(a[first + 1]) +
           "," + std::to_string(a[first + 2]) + " ref " + std::to_string(b[first]) + "," +
           std::to_string(b[first + 1]) + "," + std::to_string(b[first + 2]);
}

// Tries creation on its own, closes that instance, and then decodes through the library from the
// same stream. The result is true only if both steps succeed; created tells a refusal at creation
// from a failure later on.
bool decodeFile(const std::string& path, testhost::DecodedImage& out, bool& created) {
    bool read = false;
    Bytes bytes = testhost::readFileBytes(corpusDir() + path, &read);
    // A missing file has to be reported here, because a Refused row could otherwise pass merely
    // for lack of data. It is EXPECT because the fatal ASSERT form needs a function returning
    // void.
    EXPECT_TRUE(read) << "missing corpus file " << path;
    testhost::MemoryStream stream(bytes);
    PlugStruct* probe = testhost::sharedLibrary().getPlugStruct(stream.host(), 0, FormatIdPcx);
    created = probe != nullptr;
    if (probe) plugOps(probe)->close(probe);
    // When creation failed, decodeImage is not called and out keeps the caller's values.
    return created && testhost::decodeImage(testhost::sharedLibrary(), stream.host(), out);
}

TEST(Corpus, FilesAgainstPeerReferences) {
    for (const CorpusCase& c : kCases) {
        // Adds the row's path and note to every failure raised in this iteration, including those
        // inside decodeFile.
        SCOPED_TRACE(std::string(c.path) + (c.note[0] ? std::string(" (") + c.note + ")" : ""));
        testhost::DecodedImage d;
        bool created = false;
        bool opened = decodeFile(c.path, d, created);
        switch (c.expect) {
            case Expect::Refused:
                // Either kind of refusal passes: no instance at creation, or a decode that fails
                // afterwards.
                EXPECT_FALSE(opened);
                break;
            case Expect::Ref: {
                // A failed ASSERT leaves the whole test function, so the rows after this one are
                // not checked in that run. The EXPECT checks let the loop go on.
                ASSERT_TRUE(opened);
                // Not fatal, so an incomplete decode still reaches the pixel comparison, which
                // tells where the image goes wrong.
                EXPECT_EQ(d.rowsDecoded, d.info.height) << "the file decodes completely";
                testsupport::RgbImage ref;
                // The suffix is added to the full file name, so gen-im-grey.pcx is compared with
                // ref/gen-im-grey.pcx.ppm.
                ASSERT_TRUE(testsupport::readPpm(corpusDir() + "ref/" + baseName(c.path) + ".ppm", ref));
                // Both dimensions must agree before the flat buffers are compared: a 2 by 3 and a
                // 3 by 2 image have equally long buffers and could match by accident.
                ASSERT_EQ(d.info.width, ref.width);
                ASSERT_EQ(d.info.height, ref.height);
                std::vector<uint8_t> ours = toRgb(d);
                // The message is built only on failure and names the first wrong pixel by its
                // coordinates, which a plain comparison of byte vectors would not show.
                EXPECT_TRUE(ours == ref.rgb) << firstPixelDifference(ours, ref.rgb, ref.width);
                break;
            }
            case Expect::GreyVersion3: {
                ASSERT_TRUE(opened);
                // The expectation is put together from two parts: the palette must be the ramp,
                // and the indices must equal those of the colour file, which is itself held
                // against its reference.
                testhost::DecodedImage colour;
                bool ignored = false;
                ASSERT_TRUE(decodeFile("pcx/generated/gen-netpbm-c16-default.pcx", colour, ignored));
                EXPECT_EQ(d.info.colorType, uint32_t{ColorGray});
                ASSERT_EQ(d.info.paletteCount, 16u);
                for (uint32_t k = 0; k < 16; k++) {
                    // Levels go up in steps of 16, but the last entry is raised to full white:
                    // index 1 gives 16, index 14 gives 224, and index 15 gives 255 instead of 240.
                    uint8_t level = k == 15 ? 255 : static_cast<uint8_t>(16 * k);
                    EXPECT_EQ(d.info.palette[k].red, level);
                    EXPECT_EQ(d.info.palette[k].green, level);
                    EXPECT_EQ(d.info.palette[k].blue, level);
                }
                // Compares the raw row buffers, padding included, without going through either
                // palette.
                EXPECT_TRUE(d.pixels == colour.pixels) << "the same indices as the colour file";
                // And those indices are right: the colour file matches its reference.
                testsupport::RgbImage ref;
                ASSERT_TRUE(testsupport::readPpm(corpusDir() + "ref/gen-netpbm-c16-default.pcx.ppm", ref));
                EXPECT_TRUE(toRgb(colour) == ref.rgb);
                break;
            }
        }
    }
}

// Every stored reference belongs to a row of the table, so a new corpus file needs a decision.
TEST(Corpus, EveryReferenceHasARow) {
    // Used as a set: the value is always true and only the presence of a name counts.
    std::map<std::string, bool> covered;
    for (const CorpusCase& c : kCases) covered[baseName(c.path)] = true;
    bool read = false;
    Bytes tsv = testhost::readFileBytes(corpusDir() + "ref/agreement.tsv", &read);
    // Fatal, because with no text the loop below would check nothing and the test would pass.
    ASSERT_TRUE(read);
    std::string text(tsv.begin(), tsv.end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then moves past the size
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Each data line needs at least one tab. Without it path is the whole line, and the next
        // substr starts past the end and throws std::out_of_range.
        std::string path = line.substr(0, line.find('\t'));
        // The second column, between the first and second tab. For "pcx/a.pcx", tab, "agreed",
        // tab, the path has 9 characters, the column starts at 10, the second tab is at 16, and 16
        // - 9 - 1 gives 6 characters. Without a second tab the column runs to the end of the line.
        std::string ref = line.substr(path.size() + 1, line.find('\t', path.size() + 1) - path.size() - 1);
        // rfind with position 0 is a prefix test, so a verdict with further text after "agreed"
        // counts too. Lines with another verdict need no row.
        if (ref.rfind("agreed", 0) != 0) continue;
        // Anything from a # onwards is dropped, so entries for several pages of one container all
        // lead to the container's single row.
        std::string name = baseName(path.substr(0, path.find('#')));
        // Checks one direction only. A Ref row whose reference is absent fails in
        // FilesAgainstPeerReferences instead, when the PPM cannot be read.
        EXPECT_TRUE(covered.count(name)) << name << " has a reference but no row in the corpus table";
    }
}

}  // namespace
