// Files we write open in other decoders: pictures of every layout, written through the plug-in,
// are decoded by each peer installed (Pillow, ImageMagick, netpbm, FFmpeg, and SDL_image through
// tests/peers/sdl_image_to_ppm.cpp where the build has it) to 8-bit RGB and
// compared pixel for pixel with the colours we wrote. A peer known to misread a layout is left
// out of that layout's row, with the reason, rather than weakening the comparison; a peer that is
// not installed is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/host/writer_session.h"

namespace {

using namespace writertest;

// ---- The peers ------------------------------------------------------------------------------

enum PeerBit : unsigned { Pillow = 1, ImageMagick = 2, Netpbm = 4, Ffmpeg = 8, SdlImage = 16, AllPeers = 31 };

struct Peer {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    PeerBit bit;
    const char* programs;  // candidates, in order of preference, separated by spaces
    // Shell command decoding $in (a PCX file) to $out (binary PPM), with %1$s the program.
    const char* command;
};

// ImageMagick is asked for by its versioned name first: a plain `convert` on PATH may be a
// wrapper rather than the program.
const Peer kPeers[] = {
    {"Pillow", Pillow, "/usr/bin/python3",
     "%1$s -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' "
     "\"$in\" \"$out\""},
    {"ImageMagick", ImageMagick, "convert-im6.q16 /usr/bin/convert convert", "%1$s \"$in\" -depth 8 \"ppm:$out\""},
    {"netpbm", Netpbm, "pcxtoppm", "%1$s \"$in\" > \"$out\""},
    {"FFmpeg", Ffmpeg, "ffmpeg",
     "%1$s -nostdin -loglevel error -y -i \"$in\" -frames:v 1 -f image2 -c:v ppm -pix_fmt rgb24 \"$out\""},
#ifdef QIVPCX_SDL_IMAGE_TO_PPM
    // SDL_image takes a 1-bit file's two colours from the header's colour map.
    {"SDL_image", SdlImage, QIVPCX_SDL_IMAGE_TO_PPM, "%1$s \"$in\" \"$out\""},
#endif
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// Peer would be shown as raw bytes.
void PrintTo(const Peer& peer, std::ostream* os) { *os << peer.name; }

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The first candidate found: an absolute path as given, a bare name along PATH.
std::string findProgram(const std::string& candidates) {
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv ? pathEnv : "/usr/bin:/bin";
    size_t start = 0;
    while (start < candidates.size()) {
        // Cuts out the next space-separated candidate. For ImageMagick this looks for
        // convert-im6.q16 along PATH, then tries /usr/bin/convert as it stands, then looks for
        // convert along PATH.
        size_t end = candidates.find(' ', start);
        if (end == std::string::npos) end = candidates.size();
        const std::string name = candidates.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name[0] == '/') {
            if (executable(name)) return name;
            continue;
        }
        // Walks the colon-separated folders. The last one has no colon after it, so e becomes
        // path.size() and d then passes it, which ends the loop. Empty entries, which a shell
        // would take as the current folder, are skipped.
        size_t d = 0;
        while (d <= path.size()) {
            size_t e = path.find(':', d);
            if (e == std::string::npos) e = path.size();
            const std::string dir = path.substr(d, e - d);
            if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
            d = e + 1;
        }
    }
    return {};
}

// Runs a shell command with $in and $out set; true when it exits with status 0.
bool runDecoder(const std::string& command, const std::string& in, const std::string& out, std::string& log) {
    // in and out are set as variables of the same shell that runs the command, which is why the
    // templates can write "$in" and "$out". The paths stand in single quotes, so neither may
    // contain one. The added redirection takes only stderr, leaving a template free to send stdout
    // to the picture.
    const std::string full = "in='" + in + "' out='" + out + "'; " + command + " 2> \"$out.log\"";
    const int status = std::system(full.c_str());
    bool ok = false;
    const Bytes err = testhost::readFileBytes(out + ".log", &ok);
    log.assign(err.begin(), err.end());
    // The log is not registered with TempFolder, so it has to go here; a leftover would keep rmdir
    // from removing the folder.
    std::remove((out + ".log").c_str());
    // -1 means no child could be started, and WIFEXITED rules out a shell ended by a signal, whose
    // status holds no exit code.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A binary PPM (P6) of maxval 255, as the peers write it.
bool readPpm(const std::string& path, uint32_t& width, uint32_t& height, Bytes& rgb) {
    bool ok = false;
    const Bytes b = testhost::readFileBytes(path, &ok);
    // False also covers a missing or short file. Width and height may already have been set by
    // then, but rgb is assigned only on success.
    if (!ok || b.size() < 2 || b[0] != 'P' || b[1] != '6') return false;
    size_t i = 2;
    uint32_t values[3] = {};
    for (uint32_t& v : values) {
        // Loops because comments and whitespace may alternate before a number: after a comment is
        // skipped, the newline that ends it and perhaps another comment still lie ahead.
        for (;;) {
            while (i < b.size() && std::isspace(b[i])) i++;
            if (i < b.size() && b[i] == '#') {
                while (i < b.size() && b[i] != '\n') i++;
                continue;
            }
            break;
        }
        if (i >= b.size() || !std::isdigit(b[i])) return false;
        while (i < b.size() && std::isdigit(b[i])) v = v * 10 + (b[i++] - '0');
    }
    width = values[0];
    height = values[1];
    // Maxval 255 means one byte per sample; a larger one would mean two, and the size computed
    // below would be wrong.
    if (values[2] != 255) return false;
    // Exactly one whitespace byte separates maxval from the pixels. Skipping more would eat
    // samples that happen to equal a space or newline, such as 32 or 10.
    i++;
    const size_t need = size_t{width} * height * 3;
    if (b.size() < i + need) return false;
    rgb.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + need));
    return true;
}

// ---- The pictures -------------------------------------------------------------------------

struct PeerCase {
    // Not only a label: pictureFor searches it for "white, black" to choose the monochrome palette
    // order, so renaming a case can change its picture.
    const char* name;
    Layout layout;
    uint32_t width, height;
    unsigned peers;      // those that read this layout correctly
    const char* whyNot;  // why the others are left out
};

constexpr unsigned kNotImageMagick = AllPeers & ~unsigned{ImageMagick};
constexpr unsigned kNotPillow = AllPeers & ~unsigned{Pillow};
constexpr unsigned kNotImageMagickNorSdl = kNotImageMagick & ~unsigned{SdlImage};
constexpr unsigned kNotPillowNorSdl = kNotPillow & ~unsigned{SdlImage};
// SDL_image skips the first bits of a 1-bit row's last byte when the width is not a multiple of 8,
// and shifts the row's last pixels into their place.
constexpr char kMonoNotRead[] = "ImageMagick inverts 1-bit pixels; SDL_image misreads widths not a multiple of 8";

const PeerCase kCases[] = {
    {"true colour, even width", Layout::TrueColour, 40, 9, AllPeers, ""},
    {"true colour, odd width", Layout::TrueColour, 37, 9, AllPeers, ""},
    {"true colour, larger", Layout::TrueColour, 201, 40, AllPeers, ""},
    {"true colour, 1 wide", Layout::TrueColour, 1, 2, kNotPillow, "Pillow misreads true colour 1 or 3 pixels wide"},
    {"true colour, 3 wide", Layout::TrueColour, 3, 2, kNotPillow, "Pillow misreads true colour 1 or 3 pixels wide"},
    {"monochrome black, white", Layout::Mono, 37, 9, kNotImageMagickNorSdl, kMonoNotRead},
    {"monochrome white, black", Layout::Mono, 37, 9, kNotImageMagickNorSdl, kMonoNotRead},
    {"monochrome, 8 wide", Layout::Mono, 8, 3, kNotImageMagick, "ImageMagick inverts 1-bit pixels"},
    {"monochrome black, white, 32 wide", Layout::Mono, 32, 16, kNotImageMagick, "ImageMagick inverts 1-bit pixels"},
    {"monochrome white, black, 32 wide", Layout::Mono, 32, 16, kNotImageMagick, "ImageMagick inverts 1-bit pixels"},
    {"16 colours", Layout::Colours16, 37, 9, kNotPillowNorSdl, "Pillow and SDL_image do not read 4 bits in one plane"},
    {"16 colours, even width", Layout::Colours16, 40, 9, kNotPillowNorSdl,
     "Pillow and SDL_image do not read 4 bits in one plane"},
    {"256 colours, odd width", Layout::Indexed256, 37, 9, AllPeers, ""},
    {"256 colours, even width", Layout::Indexed256, 40, 9, AllPeers, ""},
    {"256 colours, 1 wide", Layout::Indexed256, 1, 3, AllPeers, ""},
    {"256 greys", Layout::Grey256, 37, 9, AllPeers, ""},
};

// A picture of the case's layout with runs and high values, and the colours it shows.
HostImage pictureFor(const PeerCase& c, Bytes& expectedRgb) {
    HostImage image = blankImage(c.layout, c.width, c.height);
    // The seed depends only on width and layout, so a failure can be repeated. The two monochrome
    // cases 37 wide share a seed and hence the same pixel indices; with their palettes reversed,
    // one picture is the inverse of the other.
    std::mt19937 rng(c.width * 31 + static_cast<uint32_t>(c.layout));
    const uint32_t count = image.desc.paletteCount;
    // Runs zero times for true colour and grey, whose count is 0. The order in which the three
    // rng() arguments are evaluated is unspecified, so colours may differ between compilers; the
    // expected colours are read from this same palette, so the comparison still holds.
    for (uint32_t k = 0; k < count; k++)
        image.desc.palette[k] = bgr(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
    if (c.layout == Layout::Mono) {
        const bool whiteFirst = std::string(c.name).find("white, black") != std::string::npos;
        image.desc.palette[0] = whiteFirst ? bgr(255, 255, 255) : bgr(0, 0, 0);
        image.desc.palette[1] = whiteFirst ? bgr(0, 0, 0) : bgr(255, 255, 255);
    }
    const uint32_t bytesPerPixel = c.layout == Layout::TrueColour ? kBlueGreenRed : 1;
    for (size_t i = 0; i < image.pixels.size(); i++) {
        const uint32_t v = rng() % 256;
        // About two bytes in three copy the byte one pixel back, which makes runs for the encoder;
        // in true colour that is the same channel of the previous pixel. The first pixel has
        // nothing to copy, so the bound is tested first.
        const bool repeat = i >= bytesPerPixel && rng() % 3 != 0;
        // The remainder keeps an index inside the palette: with 16 entries, 200 becomes 8. With
        // count 0 the full range stays, including values from 0xC0 up, which PCX run-length coding
        // cannot store as a plain byte.
        image.pixels[i] = repeat ? image.pixels[i - bytesPerPixel] : static_cast<uint8_t>(count ? v % count : v);
    }
    expectedRgb.clear();
    for (size_t p = 0; p < size_t{c.width} * c.height; p++) {
        if (c.layout == Layout::TrueColour) {
            // Rows have no padding, so pixel p starts at 3 * p across the whole picture. The host
            // keeps blue first, hence the reversed order.
            const uint8_t* px = &image.pixels[3 * p];
            expectedRgb.insert(expectedRgb.end(), {px[2], px[1], px[0]});
        } else if (c.layout == Layout::Grey256) {
            expectedRgb.insert(expectedRgb.end(), 3, image.pixels[p]);
        } else {
            const PaletteEntry e = image.desc.palette[image.pixels[p]];
            expectedRgb.insert(expectedRgb.end(), {e.red, e.green, e.blue});
        }
    }
    return image;
}

// Needs a nonzero width, a nonempty expected and a got at least as long, since both are indexed
// without checks; the caller compares the dimensions first.
std::string firstDifference(const Bytes& got, const Bytes& expected, uint32_t width) {
    size_t differing = 0, first = 0;
    for (size_t p = 0; p * 3 < expected.size(); p++)
        if (!std::equal(expected.begin() + 3 * p, expected.begin() + 3 * p + 3, got.begin() + 3 * p) &&
            differing++ == 0)
            first = p;
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %zu pixels differ; first at (%zu,%zu): %u %u %u, wrote %u %u %u",
                  differing, expected.size() / 3, first % width, first / width, got[3 * first], got[3 * first + 1],
                  got[3 * first + 2], expected[3 * first], expected[3 * first + 1], expected[3 * first + 2]);
    return text;
}

// A folder of its own for the files of one test run, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "qivpcx-peers-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and
        // pattern holds the real name only after it succeeds.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        // Files go first because rmdir removes only an empty folder. A name whose file was never
        // created just makes remove fail, which is ignored.
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) {
        // Registered before the file exists, so it is cleaned up even when an assertion leaves the
        // test early.
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

class PeerDecode : public ::testing::TestWithParam<Peer> {};

TEST_P(PeerDecode, ReadsOurFilesOfEveryLayout) {
    const Peer& peer = GetParam();
    const std::string program = findProgram(peer.programs);
    if (program.empty()) GTEST_SKIP() << peer.name << " is not installed";
    char command[512];
    // Puts the program into the template's %1$s. The template is a printf format, so a literal
    // percent sign in it would have to be doubled.
    std::snprintf(command, sizeof command, peer.command, program.c_str());
    if (peer.bit == Pillow) {
        // Finding python3 does not show that its Pillow package is there, so an import is tried
        // before the peer counts as installed.
        const std::string probe = program + " -c 'import PIL' 2> /dev/null";
        if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "Pillow is not installed for " << program;
    }
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    size_t decoded = 0;
    for (size_t n = 0; n < std::size(kCases); n++) {
        const PeerCase& c = kCases[n];
        if ((c.peers & peer.bit) == 0) continue;
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes expected;
        // pictureFor fills expected while the argument is evaluated, so the colours are ready once
        // the write returns.
        const Written w = writeImage(pictureFor(c, expected));
        ASSERT_EQ(w.begun, 1);
        // The case number keeps names apart, so a decoder that writes nothing cannot be judged by
        // the previous case's output.
        const std::string in = folder.file("case" + std::to_string(n) + ".pcx");
        const std::string out = folder.file("case" + std::to_string(n) + ".ppm");
        std::FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(w.file.data(), 1, w.file.size(), f), w.file.size());
        // Closing flushes the buffered bytes, so it must succeed before another process reads the
        // file.
        ASSERT_EQ(std::fclose(f), 0);
        std::string log;
        EXPECT_TRUE(runDecoder(command, in, out, log)) << peer.name << " failed: " << log;
        uint32_t width = 0, height = 0;
        Bytes rgb;
        if (!readPpm(out, width, height, rgb)) {
            ADD_FAILURE() << peer.name << " wrote no readable PPM; " << log;
            continue;
        }
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // With equal dimensions rgb and expected have the same length, as firstDifference
        // requires.
        if (width == c.width && height == c.height) {
            EXPECT_TRUE(rgb == expected) << peer.name << ": " << firstDifference(rgb, expected, width);
        }
        decoded++;
    }
    // Fails a peer for which no case was decoded, which the loop alone could pass over if each
    // case were masked out.
    EXPECT_GT(decoded, 0u);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerDecode, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<Peer>& info) { return std::string(info.param.name); });

}  // namespace
