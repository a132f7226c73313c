// Reading and writing PCX through the plug-in's operation table, as a host does.
#include "tool/plugin_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "tool/output_file.h"
#include "tool/pixel_order.h"
#include "tool/source_desc.h"

#ifndef PCXTOOL_INSTALLED_PLUGIN_FOLDER
// Taken relative to the executable's folder, not the current one; a build can define another.
#  define PCXTOOL_INSTALLED_PLUGIN_FOLDER "../lib/qivPcx"
#endif

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginFileName = "qivPcx.fll";
constexpr size_t kHeaderBytes = 128;
// Bounds the row buffers: decoding and encoding pass at most 64 rows per call to the plug-in.
constexpr uint32_t kRowsPerCall = 64;
// A DCX file starts with the 32-bit number 987654321, little-endian.
constexpr uint32_t kDcxMagicLow = 0x68B1, kDcxMagicHigh = 0x3ADE;

// The layouts the plug-in is built to read, for telling "not supported" apart from other refusals.
struct Layout {
    uint32_t bitsPerPixel, planes;
};
// Consulted only to word a refusal after openRead has failed; adding an entry does not make a
// layout readable.
constexpr Layout kReadableLayouts[] = {{1, 1}, {4, 1}, {1, 4}, {8, 1}, {8, 3}};

// For 4 and 1 this gives "4 bits x 1 plane".
std::string layoutText(uint32_t bits, uint32_t planes) {
    return std::to_string(bits) + (bits == 1 ? " bit x " : " bits x ") + std::to_string(planes) +
           (planes == 1 ? " plane" : " planes");
}

// Falls back to the current folder when the /proc link cannot be read.
std::string executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// The bytes of a PCX input behind a read-only host stream: a file mapped into memory, or standard
// input read whole (the plug-in seeks to the end for the 256-colour palette).
class PcxInput {
public:
    // The stream record stores this object's address, so the object must stay where it is; that is
    // why copying is deleted.
    explicit PcxInput(const std::string& path) : bytes_(readInput(path)), stream_{{&readThunk, &writeThunk, &seekThunk}, this} {}
    PcxInput(const PcxInput&) = delete;
    PcxInput& operator=(const PcxInput&) = delete;

    HostStream* host() { return &stream_.ops; }
    uint64_t size() const { return bytes_.size(); }

private:
    // The plug-in hands back only the HostStream pointer. The cast recovers the enclosing Bridge,
    // and so the object, because ops lies at offset 0.
    static PcxInput& self(HostStream* s) { return *reinterpret_cast<Bridge*>(s)->self; }
    static int32_t QIV_CALL readThunk(HostStream* s, void* buf, int32_t count) {
        PcxInput& in = self(s);
        // A count of zero or less and a position at the end both give 0, which readHeaderFacts
        // takes as the end of the data.
        if (count <= 0 || in.pos_ >= in.bytes_.size()) return 0;
        size_t n = std::min(static_cast<size_t>(count), in.bytes_.size() - in.pos_);
        std::memcpy(buf, in.bytes_.bytes().data() + in.pos_, n);
        in.pos_ += n;
        return static_cast<int32_t>(n);
    }
    // The input is read-only, so a write reports 0 bytes taken.
    static int32_t QIV_CALL writeThunk(HostStream*, const void*, int32_t) { return 0; }
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin) {
        PcxInput& in = self(s);
        const int64_t size = static_cast<int64_t>(in.bytes_.size());
        // Computed in 64 bits so that the sum cannot overflow. Any origin other than start or end
        // counts from the current position. In a 1000-byte file, -769 from the end gives 231.
        const int64_t target = (origin == SeekFromEnd ? size : origin == SeekFromStart ? 0 : static_cast<int64_t>(in.pos_)) + offset;
        const int64_t clamped = std::clamp<int64_t>(target, 0, size);
        in.pos_ = static_cast<size_t>(clamped);
        // A seek outside the data still moves to the nearer end but returns -1: -769 from the end
        // of a 500-byte file has target -269 and leaves the position at 0. A position beyond
        // INT32_MAX is kept, yet also reported as -1 because the result has 32 bits.
        return clamped != target || clamped > INT32_MAX ? -1 : static_cast<int32_t>(clamped);
    }

    struct Bridge {
        HostStream ops;  // first member: the plug-in sees this record
        PcxInput* self;
    };
    InputBytes bytes_;
    Bridge stream_;
    size_t pos_ = 0;
};

// Collects header fields independently of the plug-in, so that a refusal can be explained and
// inspect can report them. It judges nothing itself.
HeaderFacts readHeaderFacts(HostStream* stream) {
    // Zeroed so that fields beyond the end of a short input read as 0 rather than as stray memory.
    uint8_t h[kHeaderBytes] = {};
    stream->seek(stream, 0, SeekFromStart);
    size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on until the header is full or
    // the input ends.
    while (got < kHeaderBytes) {
        int32_t n = stream->read(stream, h + got, static_cast<int32_t>(kHeaderBytes - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Rewinds, so that the plug-in meets the stream at its first byte.
    stream->seek(stream, 0, SeekFromStart);
    HeaderFacts f;
    f.complete = got == kHeaderBytes;
    // The number is 0x3ADE68B1, stored as B1 68 DE 3A, so the low half comes first. At least four
    // bytes must have been read for the test to count.
    f.multiPage = got >= 4 && le16(h) == kDcxMagicLow && le16(h + 2) == kDcxMagicHigh;
    f.version = h[1];
    f.encoding = h[2];
    f.bitsPerPixel = h[3];
    f.planes = h[65];
    // The corners are inclusive, hence the 1: from 0 to 639 is 640 pixels. Signed arithmetic lets
    // reversed corners show as a negative size, for example 10 to 5 gives -4, which whyRefused
    // reports.
    f.width = static_cast<int32_t>(le16(h + 8)) - static_cast<int32_t>(le16(h + 4)) + 1;
    f.height = static_cast<int32_t>(le16(h + 10)) - static_cast<int32_t>(le16(h + 6)) + 1;
    return f;
}

struct Resolution {
    uint32_t x = 0, y = 0;
};

// Receives the plug-in's properties one by one, with user pointing to the Resolution to fill. A
// value of another size or a null one is skipped before it is read; a resolution that is not
// reported stays 0, meaning unknown.
int32_t QIV_CALL takeProperty(uint32_t id, uint32_t size, uint32_t* value, void* user) {
    auto* r = static_cast<Resolution*>(user);
    if (size != sizeof(uint32_t) || value == nullptr) return 0;
    if (id == PropertyXResolution) r->x = *value;
    if (id == PropertyYResolution) r->y = *value;
    return 1;
}

// An instance, closed through its own table when it goes out of scope (also when opening it
// failed part way).
struct CloseInstance {
    // unique_ptr does not call this for a null pointer, so a failed creation needs no special
    // care.
    void operator()(PlugStruct* instance) const { plugOps(instance)->close(instance); }
};
using Instance = std::unique_ptr<PlugStruct, CloseInstance>;

// A reading instance that has been opened and described.
class OpenedReader {
public:
    // The order matters: the header is read before the plug-in touches the stream, and the
    // description and properties are asked for only after openRead succeeds. If a later step
    // throws, instance_ is already a complete member, so its destructor closes the instance.
    OpenedReader(const testhost::Library& lib, PcxInput& input) {
        header = readHeaderFacts(input.host());
        instance_.reset(lib.getPlugStruct(input.host(), 0, FormatIdPcx));
        if (!instance_) {
            // The more specific reasons come first; the general message is left for when neither
            // applies.
            if (input.size() == 0) throw ToolError("not a PCX file: the file is empty");
            if (header.multiPage) throw ToolError("not a PCX file: a multi-page DCX file, which pcxtool does not read");
            throw ToolError("not a PCX file: the plug-in refused the stream");
        }
        ops_ = plugOps(instance_.get());
        std::memset(&info, 0, sizeof info);
        // Set after the memset, which would otherwise wipe it; the same order is used for
        // PlugInfo.
        info.structSize = sizeof info;
        if (!ops_->openRead(instance_.get(), &info)) throw ToolError(whyRefused());
        std::memset(&desc, 0, sizeof desc);
        ops_->getImageDesc(instance_.get(), &desc);
        Resolution r;
        ops_->enumProperties(instance_.get(), &takeProperty, &r);
        xdpi = r.x;
        ydpi = r.y;
    }

    // Passes one start pointer and a stride, so the buffer must hold count rows of rowBytes each,
    // one after another. Returns the plug-in's row count, which may be less than count.
    uint32_t readLines(uint32_t count, uint8_t* first, uint32_t rowBytes) {
        return ops_->readLines(instance_.get(), count, &first, static_cast<int32_t>(rowBytes));
    }

    HeaderFacts header;
    ImageInfo info;
    ImageDesc desc;
    uint32_t xdpi = 0, ydpi = 0;

private:
    std::string whyRefused() const {
        bool known = std::any_of(std::begin(kReadableLayouts), std::end(kReadableLayouts), [&](const Layout& l) {
            return l.bitsPerPixel == header.bitsPerPixel && l.planes == header.planes;
        });
        // Checked before size and layout because missing bytes were read as 0: a 60-byte file
        // would otherwise be reported as a layout with 0 planes.
        if (!header.complete) return "not a PCX file: the header is cut short";
        if (header.width < 0 || header.height < 0)
            return "invalid image size in the header (" + std::to_string(header.width) + " x " +
                   std::to_string(header.height) + ")";
        if (!known) return "layout not supported: " + layoutText(header.bitsPerPixel, header.planes);
        return "the plug-in could not open the image";
    }

    Instance instance_;
    const PlugOps* ops_ = nullptr;
};

// One row as the plug-in delivered it into a row of the picture.
void convertRow(const OpenedReader& r, const uint8_t* in, uint8_t* out, uint32_t width) {
    const ImageInfo& info = r.info;
    if (info.colorType == ColorRgb) {
        swapRedBlue(in, out, width);
    } else if (info.colorType == ColorGray && info.hasPalette) {
        // 1 and 4 bits of grey come as indices into a ramp: deliver the ramp's levels.
        uint32_t count = std::min<uint32_t>(info.paletteCount, PaletteCapacity);
        // The red component serves as the grey level. An index at or beyond the palette count
        // gives 0 instead of reading past the entries.
        for (uint32_t i = 0; i < width; i++) out[i] = in[i] < count ? info.palette[in[i]].red : 0;
    } else {
        // Palette indices and grey without a palette are already one byte per pixel, so they are
        // copied unchanged.
        std::memcpy(out, in, width);
    }
}

}  // namespace

// Tries the explicit path, then PCXTOOL_PLUGIN, then the two folders near the executable. The
// first two are final when given: if the file is missing they throw instead of falling through to
// the next place.
std::string locatePlugin(const std::string& explicitPath) {
    auto check = [](const std::string& path) {
        if (!fs::exists(path)) throw ToolError("plug-in not found: " + path);
        return path;
    };
    if (!explicitPath.empty()) return check(explicitPath);
    const char* env = std::getenv("PCXTOOL_PLUGIN");
    // An empty variable counts as unset.
    if (env && *env) return check(env);
    std::string folder = executableFolder();
    std::string beside = folder + "/" + kPluginFileName;
    std::string installed = folder + "/" PCXTOOL_INSTALLED_PLUGIN_FOLDER "/" + kPluginFileName;
    for (const std::string& candidate : {beside, installed})
        if (fs::exists(candidate)) return candidate;
    throw ToolError("plug-in not found: tried " + beside + " and " + installed +
                    " (give --plugin PATH or set PCXTOOL_PLUGIN)");
}

Plugin::Plugin(const std::string& path) {
    std::string error;
    library_ = testhost::Library::load(path, "", &error);
    if (!library_) throw ToolError(error);
    PlugInfo about;
    std::memset(&about, 0, sizeof about);
    about.structSize = sizeof about;
    library_->getPlugInfo(&about);
    // A library may load and still handle another format, so its own answer decides; a throw here
    // means no Plugin object exists.
    if (about.formatId != FormatIdPcx)
        throw ToolError(path + " is not the PCX plug-in (format " + std::to_string(about.formatId) + ")");
}

PcxReport Plugin::inspect(const std::string& path) const {
    PcxInput input(path);
    // Declared after input so that it is destroyed first: closing the instance may still use the
    // input's stream. decodeRows relies on the same order.
    OpenedReader r(*library_, input);
    PcxReport report;
    report.width = r.info.width;
    report.height = r.info.height;
    report.depth = r.info.bitDepth;
    report.colorType = r.info.colorType;
    // The count is reported as 0 unless the plug-in says there is a palette.
    report.paletteCount = r.info.hasPalette ? r.info.paletteCount : 0;
    report.xdpi = r.xdpi;
    report.ydpi = r.ydpi;
    report.lineBytes = r.desc.lineBytes;
    report.header = r.header;
    return report;
}

// Streams the image to the sink band by band: begin once, then band and bandDone for each group of
// rows, top to bottom. The picture given to begin carries shape, palette and resolution, but no
// pixels are stored in it here. The result is the number of rows the plug-in reported as decoded,
// which can be below the height.
uint32_t Plugin::decodeRows(const std::string& path, RowSink& sink) const {
    PcxInput input(path);
    OpenedReader r(*library_, input);
    Picture p;
    switch (r.info.colorType) {
        case ColorRgb: p.kind = PixelKind::Rgb; break;
        case ColorIndexed: p.kind = PixelKind::Indexed; break;
        case ColorGray: p.kind = PixelKind::Gray; break;
        default: throw ToolError("the plug-in reported an unknown colour type " + std::to_string(r.info.colorType));
    }
    if (p.kind == PixelKind::Indexed) {
        // Capped at the capacity of the palette array, so a larger reported count cannot read past
        // it.
        uint32_t count = std::min<uint32_t>(r.info.paletteCount, PaletteCapacity);
        for (uint32_t k = 0; k < count; k++)
            p.palette.push_back({r.info.palette[k].red, r.info.palette[k].green, r.info.palette[k].blue});
    }
    p.width = r.info.width;
    p.height = r.info.height;
    p.xdpi = r.xdpi;
    p.ydpi = r.ydpi;
    // Refused before begin, so the sink is not started for an image over the limit.
    if (uint64_t{p.width} * p.height * p.channels() > kLargestImageBytes)
        throw ToolError("image too large: " + std::to_string(p.width) + " x " + std::to_string(p.height));

    // The plug-in's own row length, kept apart from outRowBytes because the two can differ; each
    // is the stride of its own buffer.
    const uint32_t rowBytes = testhost::rowBytesFor(r.info, r.desc);
    // A height of 100 gives bands of 64 and 36 rows, and a height of 10 a single band of 10. The
    // lower bound of 1 keeps the loop step positive for a height of 0.
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(kRowsPerCall, p.height));
    if (uint64_t{rowBytes} * band > kLargestImageBytes) throw ToolError("scanline too long: " + std::to_string(rowBytes));
    sink.begin(p);
    // Zeroed once and reused: the plug-in fills what the data does not reach with 0.
    std::vector<uint8_t> delivered(size_t{rowBytes} * band);
    const size_t outRowBytes = p.rowBytes();
    uint32_t rowsDecoded = 0;
    for (uint32_t y = 0; y < p.height; y += band) {
        uint32_t n = std::min(band, p.height - y);
        // A short count does not stop the loop; the remaining bands are still requested and
        // delivered.
        rowsDecoded += r.readLines(n, delivered.data(), rowBytes);
        // A sink may return null when it has no use for these rows; conversion is then skipped,
        // but the rows are still decoded and counted, and bandDone still follows.
        if (uint8_t* to = sink.band(y, n))
            for (uint32_t k = 0; k < n; k++)
                convertRow(r, delivered.data() + size_t{k} * rowBytes, to + k * outRowBytes, p.width);
        sink.bandDone(y, n);
    }
    return std::min(rowsDecoded, p.height);
}

// Properties are set before beginWrite, and rows follow from top to bottom. The owner closes the
// instance on return, so whatever the plug-in writes while closing reaches the stream before
// encodeToFile calls finish.
void Plugin::encode(const Picture& picture, HostStream* stream) const {
    Instance owner(library_->getPlugStruct(stream, PlugModeWrite, FormatIdPcx));
    if (!owner) throw ToolError("the plug-in did not create a writer");
    PlugStruct* instance = owner.get();
    const PlugOps* ops = plugOps(instance);

    const uint32_t x = picture.xdpi, y = picture.ydpi;
    ops->setProperty(instance, PropertyXResolution, &x, nullptr);
    ops->setProperty(instance, PropertyYResolution, &y, nullptr);
    SourceDesc desc = describeForWriting(picture);
    WriteLayout layout;
    std::memset(&layout, 0, sizeof layout);
    if (!ops->beginWrite(instance, &desc, &layout))
        throw ToolError("the plug-in cannot write an image of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels");

    const size_t rowBytes = picture.rowBytes();
    // Only true colour needs a reordered copy; other kinds hand the picture's own rows to the
    // plug-in. Rows are packed, so a whole band can be swapped as one run of width times n pixels.
    std::vector<uint8_t> bgr(picture.kind == PixelKind::Rgb ? rowBytes * kRowsPerCall : 0);
    for (uint32_t row = 0; row < picture.height; row += kRowsPerCall) {
        uint32_t n = std::min(kRowsPerCall, picture.height - row);
        const uint8_t* first = picture.row(row);
        if (picture.kind == PixelKind::Rgb) {
            // The plug-in takes true colour as blue, green, red.
            swapRedBlue(first, bgr.data(), size_t{picture.width} * n);
            first = bgr.data();
        }
        // Unlike in decoding, a short count is an error, since the file would lack rows.
        if (ops->writeLines(instance, n, &first, static_cast<int32_t>(rowBytes)) != n)
            throw ToolError("the plug-in did not take every row");
    }
}

void Plugin::encodeToFile(const Picture& picture, const std::string& path) const {
    testhost::FileStream file(path, "wb");
    if (!file.ok()) throw ToolError(std::string("cannot write: ") + std::strerror(errno));
    encode(picture, file.host());
    if (!file.finish()) throw ToolError(std::string("cannot write: ") + std::strerror(errno));
}

std::vector<uint8_t> Plugin::encodeToMemory(const Picture& picture) const {
    testhost::MemoryStream memory;
    encode(picture, memory.host());
    return std::move(memory.data());
}

}  // namespace pcxtool
