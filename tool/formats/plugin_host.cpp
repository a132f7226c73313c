// Reading and writing PCX through the plug-in's operation table, as a host does.
#include "tool/formats/plugin_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "pcx/header.h"
#include "pcx/read_plan.h"
#include "pcx/trailer.h"
#include "tool/files/input_bytes.h"
#include "tool/files/output_file.h"
#include "tool/files/quoted_name.h"
#include "tool/files/read_at.h"
#include "tool/files/spooled_input.h"
#include "tool/formats/declined_layouts.h"
#include "tool/formats/pixel_order.h"

#ifndef PCXTOOL_INSTALLED_PLUGIN_FOLDER
#  define PCXTOOL_INSTALLED_PLUGIN_FOLDER "../lib/qivPcx"
#endif

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginFileName = "qivPcx.fll";
constexpr uint32_t kRowsPerCall = 64;
constexpr size_t kBandBytes = size_t{1} << 18;
std::string executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// The bytes of a PCX input behind a read-only host stream: a file read where the plug-in asks
// (never mapped, so a file cut short meanwhile reads short instead of faulting), or standard
// input read as the plug-in asks for it and kept (in memory, then in a temporary file), since
// the plug-in seeks back to the image data after the header and, for a 256-colour file, seeks
// to the end for the palette. A stream that holds no palette is thus never read further than
// its rows need.
class PcxInput {
public:
    explicit PcxInput(const std::string& path) : stream_{{&readThunk, &writeThunk, &seekThunk}, this} {
        if (path == "-") {
            spool_ = std::make_unique<SpooledInput>(STDIN_FILENO, largestStandardInput());
            spool_->readUpTo(pcx::kHeaderSize);
            uint8_t start[pcx::kHeaderSize];
            const int64_t got = spool_->copy(start, sizeof start, 0);
            spool_->limitTo(largestPcxFor({start, static_cast<size_t>(std::max<int64_t>(got, 0))}));
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw ToolError(std::string("cannot read: ") + std::strerror(errno));
        if (::fstat(fd_, &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
            ::close(fd_);
            throw ToolError("cannot read: not a regular file");
        }
        size_ = static_cast<uint64_t>(opened_.st_size);
    }
    // The plug-in sees only part of the file, from its start to its end.
    PcxInput(const std::string& path, const ByteRange& part) : PcxInput(path) {
        if (fd_ < 0 || part.offset > size_ || part.size > size_ - part.offset)
            throw ToolError("the file changed while it was read");
        base_ = part.offset;
        size_ = part.size;
    }
    ~PcxInput() {
        if (fd_ >= 0) ::close(fd_);
    }
    PcxInput(const PcxInput&) = delete;
    PcxInput& operator=(const PcxInput&) = delete;

    HostStream* host() { return &stream_.ops; }
    // The bytes there are: so far, for standard input.
    uint64_t size() const { return spool_ ? spool_->size() : size_; }
    // The whole size, once it is known: at once for a file, at its end for standard input.
    std::optional<uint64_t> knownSize() const {
        if (spool_ && !spool_->ended()) return std::nullopt;
        return size();
    }
    // ToolError when a read failed (for standard input also: went past its bound).
    void checkRead() const {
        if (!failure_.empty()) throw ToolError(failure_);
        if (failed_) throw ToolError(std::string("cannot read: ") + std::strerror(failed_));
    }
    // The same, and when the file is not as it was opened (cut short or rewritten by another
    // process).
    void checkUnchanged() const {
        checkRead();
        if (fd_ < 0) return;
        struct stat now {};
        if (::fstat(fd_, &now) != 0 || now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec)
            throw ToolError("the file changed while it was read");
    }
    // Whether the 769th byte from the end, past the header, is the 0x0C that starts the
    // 256-colour palette; found from the 64-bit size, as the stream's 32-bit seek cannot
    // answer past 2 GiB.
    bool trailerMarkerFound() {
        if (spool_) spool_->readToEnd();
        const uint64_t total = size();
        if (total < pcx::kHeaderSize + pcx::kTrailerSize) return false;
        uint8_t marker = 0;
        const uint64_t at = total - pcx::kTrailerSize;
        const int64_t got = spool_ ? spool_->copy(&marker, 1, at) : readAt(fd_, &marker, 1, base_ + at);
        return got == 1 && marker == pcx::kTrailerMarker;
    }

private:
    // The longest standard input a PCX with this header can use: every byte of every scanline coded
    // as a count and a value, and the 256-colour trailer.
    static uint64_t largestPcxFor(std::span<const uint8_t> start) {
        if (start.empty()) throw ToolError("not a PCX file: standard input is empty");
        if (start[pcx::offset::Manufacturer] != pcx::kManufacturer)
            throw ToolError("not a PCX file: standard input does not start with a PCX header");
        if (start.size() < pcx::kHeaderSize) return start.size();  // the plug-in refuses it
        uint8_t bytes[pcx::kHeaderSize];
        std::memcpy(bytes, start.data(), sizeof bytes);
        const pcx::Header h = pcx::parseHeader(bytes);
        const uint64_t rows = static_cast<uint64_t>(std::max<int32_t>(0, pcx::headerHeight(h)));
        return pcx::kHeaderSize + rows * 2 * h.nPlanes * h.bytesPerLine + pcx::kTrailerSize;
    }
    // Serves a read from a window of the file read ahead in large blocks, so the plug-in's small
    // reads cost a copy rather than a system call each.
    int64_t readThroughWindow(uint8_t* into, size_t n) {
        if (pos_ < windowStart_ || pos_ >= windowStart_ + windowFill_) {
            if (!window_) window_.reset(new uint8_t[kWindowBytes]);
            const int64_t got = readAt(fd_, window_.get(), std::min<uint64_t>(kWindowBytes, size_ - pos_), base_ + pos_);
            if (got < 0) {
                failed_ = errno;
                return -1;
            }
            windowStart_ = pos_;
            windowFill_ = static_cast<uint64_t>(got);
        }
        const size_t offered = static_cast<size_t>(std::min<uint64_t>(n, windowStart_ + windowFill_ - pos_));
        std::memcpy(into, window_.get() + (pos_ - windowStart_), offered);
        return static_cast<int64_t>(offered);
    }
    // Standard input read on to `end` (or its end); false once that failed, the reason kept for
    // checkRead, since nothing may be thrown through the plug-in.
    bool spoolUpTo(uint64_t end) {
        if (!failure_.empty()) return false;
        try {
            spool_->readUpTo(end);
            return true;
        } catch (const ToolError& e) {
            failure_ = e.what();
            return false;
        }
    }
    int64_t readSpooled(uint8_t* into, size_t n) {
        if (!spoolUpTo(pos_ + n)) return -1;
        const int64_t got = spool_->copy(into, n, pos_);
        if (got < 0) failed_ = errno;
        return got;
    }
    static PcxInput& self(HostStream* s) { return *reinterpret_cast<Bridge*>(s)->self; }
    static int32_t QIV_CALL readThunk(HostStream* s, void* buf, int32_t count) {
        PcxInput& in = self(s);
        if (count <= 0) return 0;
        int64_t got;
        if (in.spool_) {
            got = in.readSpooled(static_cast<uint8_t*>(buf), static_cast<size_t>(count));
        } else {
            if (in.pos_ >= in.size_) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), in.size_ - in.pos_));
            got = in.readThroughWindow(static_cast<uint8_t*>(buf), n);
        }
        if (got < 0) return -1;
        in.pos_ += static_cast<uint64_t>(got);
        return static_cast<int32_t>(got);
    }
    static int32_t QIV_CALL writeThunk(HostStream*, const void*, int32_t) { return 0; }
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin) {
        PcxInput& in = self(s);
        if (in.spool_) {
            // Standard input is read as far as the seek goes: to its end when the seek is from there.
            const uint64_t from = origin == SeekFromStart ? 0 : in.pos_;
            const int64_t wanted = static_cast<int64_t>(from) + offset;
            if (!in.spoolUpTo(origin == SeekFromEnd ? UINT64_MAX : static_cast<uint64_t>(std::max<int64_t>(wanted, 0))))
                return -1;
        }
        size_t pos = static_cast<size_t>(in.pos_);
        const int32_t reached = testhost::seekWithin(static_cast<size_t>(in.size()), pos, offset, origin);
        in.pos_ = pos;
        return reached;
    }

    struct Bridge {
        HostStream ops;  // first member: the plug-in sees this record
        PcxInput* self;
    };
    Bridge stream_;
    std::unique_ptr<SpooledInput> spool_;  // standard input
    std::string failure_;                  // why standard input could not be read on
    int fd_ = -1;                          // a named file
    struct stat opened_ {};
    uint64_t base_ = 0;  // where the bytes the plug-in sees start in the file
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    int failed_ = 0;  // errno of a failed read
    static constexpr size_t kWindowBytes = size_t{1} << 18;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowStart_ = 0, windowFill_ = 0;
};

// A write-only host stream into a file that gathers the plug-in's writes (one a scanline) into
// large ones: the page cache takes a file in blocks of a few hundred kilobytes at a quarter of
// the cost of the same bytes in pieces of a few kilobytes. A failed write is kept and reported by
// finish, and every later write is refused.
class GatheredFileOutput {
public:
    explicit GatheredFileOutput(const std::string& path) : stream_{{&readThunk, &writeThunk, &seekThunk}, this} {
        fd_ = openForWriting(path);
        if (fd_ < 0) throw ToolError(std::string("cannot write: ") + std::strerror(errno));
        pending_.reset(new uint8_t[kGatherBytes]);
    }
    ~GatheredFileOutput() {
        if (fd_ >= 0) ::close(fd_);
    }
    GatheredFileOutput(const GatheredFileOutput&) = delete;
    GatheredFileOutput& operator=(const GatheredFileOutput&) = delete;

    HostStream* host() { return &stream_.ops; }
    // Writes what is still gathered and closes the file; ToolError when a write or the close failed.
    void finish() {
        flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && !failed_) failed_ = errno;
        if (failed_) throw ToolError(std::string("cannot write: ") + std::strerror(failed_));
    }

private:
    static constexpr size_t kGatherBytes = size_t{1} << 18;

    bool flush() {
        if (failed_) return false;
        if (fill_ > 0 && !writeAll(fd_, pending_.get(), fill_)) failed_ = errno ? errno : EIO;
        fill_ = 0;
        return !failed_;
    }
    int32_t take(const uint8_t* bytes, size_t n) {
        if (failed_) return 0;
        if (fill_ + n > kGatherBytes && !flush()) return 0;
        if (n >= kGatherBytes) {
            if (!writeAll(fd_, bytes, n)) failed_ = errno ? errno : EIO;
        } else {
            std::memcpy(pending_.get() + fill_, bytes, n);
            fill_ += n;
        }
        if (failed_) return 0;
        written_ += n;
        return static_cast<int32_t>(n);
    }
    static GatheredFileOutput& self(HostStream* s) { return *reinterpret_cast<Bridge*>(s)->self; }
    static int32_t QIV_CALL readThunk(HostStream*, void*, int32_t) { return 0; }
    static int32_t QIV_CALL writeThunk(HostStream* s, const void* buf, int32_t count) {
        if (count <= 0) return 0;
        return self(s).take(static_cast<const uint8_t*>(buf), static_cast<size_t>(count));
    }
    // The writer only appends; a seek is answered with the position it would reach in what has
    // been written, without moving (the plug-in never relies on the result).
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin) {
        GatheredFileOutput& out = self(s);
        size_t pos = static_cast<size_t>(out.written_);
        return testhost::seekWithin(static_cast<size_t>(out.written_), pos, offset, origin);
    }

    struct Bridge {
        HostStream ops;  // first member: the plug-in sees this record
        GatheredFileOutput* self;
    };
    Bridge stream_;
    int fd_ = -1;
    std::unique_ptr<uint8_t[]> pending_;
    size_t fill_ = 0;
    uint64_t written_ = 0;
    int failed_ = 0;  // errno of a failed write or close
};

// The header's fields as the format library reads them, and which of its checks (if any) the
// header fails, for messages; the plug-in itself is asked only through its exports.
HeaderFacts readHeaderFacts(HostStream* stream) {
    uint8_t h[pcx::kHeaderSize] = {};
    stream->seek(stream, 0, SeekFromStart);
    size_t got = 0;
    while (got < sizeof h) {
        int32_t n = stream->read(stream, h + got, static_cast<int32_t>(sizeof h - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    stream->seek(stream, 0, SeekFromStart);
    return headerFactsOf(h, got);
}

struct Resolution {
    uint32_t x = 0, y = 0;
};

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
    void operator()(PlugStruct* instance) const { plugOps(instance)->close(instance); }
};
using Instance = std::unique_ptr<PlugStruct, CloseInstance>;

// A reading instance that has been opened and described.
class OpenedReader {
public:
    OpenedReader(const testhost::Library& lib, PcxInput& input) {
        header = readHeaderFacts(input.host());
        instance_.reset(lib.getPlugStruct(input.host(), 0, FormatIdPcx));
        if (!instance_) {
            input.checkRead();
            if (input.size() == 0) throw ToolError("not a PCX file: the file is empty");
            if (header.multiPage)
                throw ToolError("not a PCX file: a DCX file, which pcxtool reads by name only (not from standard "
                                "input, nor as a page of another)");
            throw ToolError("not a PCX file: the plug-in refused the stream");
        }
        ops_ = plugOps(instance_.get());
        std::memset(&info, 0, sizeof info);
        info.structSize = sizeof info;
        if (!ops_->openRead(instance_.get(), &info)) {
            input.checkRead();
            if (!knownLayout() && header.complete && header.width >= 0 && header.height >= 0)
                throw LayoutNotRead(whyRefused(), header);
            throw ToolError(whyRefused());
        }
        input.checkRead();
        header.paletteMissing = info.colorType == ColorIndexed && header.bitsPerPixel == 8 && header.planes == 1 &&
                                !input.trailerMarkerFound();
        std::memset(&desc, 0, sizeof desc);
        ops_->getImageDesc(instance_.get(), &desc);
        Resolution r;
        ops_->enumProperties(instance_.get(), &takeProperty, &r);
        xdpi = r.x;
        ydpi = r.y;
    }

    uint32_t readLines(uint32_t count, uint8_t* first, uint32_t rowBytes) {
        return ops_->readLines(instance_.get(), count, &first, static_cast<int32_t>(rowBytes));
    }

    HeaderFacts header;
    ImageInfo info;
    ImageDesc desc;
    uint32_t xdpi = 0, ydpi = 0;

private:
    bool knownLayout() const {
        return header.refusal != pcx::ReadRefusal::LayoutNotSupported && header.refusal != pcx::ReadRefusal::NoBitsPerPixel &&
               header.refusal != pcx::ReadRefusal::NoPlanes;
    }
    std::string whyRefused() const {
        if (!header.complete) return "not a PCX file: the header is cut short";
        switch (header.refusal) {
            case pcx::ReadRefusal::None: return "the plug-in could not open the image";
            case pcx::ReadRefusal::NegativeWidth:
            case pcx::ReadRefusal::NegativeHeight:
                return "invalid image size in the header (" + std::to_string(header.width) + " x " +
                       std::to_string(header.height) + ")";
            case pcx::ReadRefusal::NoBitsPerPixel:
            case pcx::ReadRefusal::NoPlanes:
            case pcx::ReadRefusal::LayoutNotSupported: break;
        }
        return std::string(pcx::readRefusalText(pcx::ReadRefusal::LayoutNotSupported)) + " by the plug-in: " +
               layoutWords(header.bitsPerPixel, header.planes);
    }

    Instance instance_;
    const PlugOps* ops_ = nullptr;
};

// The plug-in's reader of the file; or null, with `declined` set to its header, for a layout the
// plug-in declines and pcxtool reads itself (tool/formats/declined_layouts.h).
std::unique_ptr<OpenedReader> openOrDecline(const testhost::Library& lib, PcxInput& input, HeaderFacts& declined) {
    try {
        return std::make_unique<OpenedReader>(lib, input);
    } catch (const LayoutNotRead& e) {
        if (!readsDeclinedLayout(e.header)) throw;
        declined = e.header;
        return nullptr;
    }
}

// One row as the plug-in delivered it into a row of the picture.
void convertRow(const OpenedReader& r, const uint8_t* in, uint8_t* out, uint32_t width) {
    const ImageInfo& info = r.info;
    if (info.colorType == ColorRgb) {
        swapRedBlue(in, out, width);
    } else if (info.colorType == ColorGray && info.hasPalette) {
        // 1 and 4 bits of grey come as indices into a ramp: deliver the ramp's levels.
        uint32_t count = std::min<uint32_t>(info.paletteCount, PaletteCapacity);
        for (uint32_t i = 0; i < width; i++) out[i] = in[i] < count ? info.palette[in[i]].red : 0;
    } else {
        std::memcpy(out, in, width);
    }
}

// The palette of an indexed image as the plug-in delivers it; empty for grey and true colour.
std::vector<Colour> deliveredPalette(const ImageInfo& info) {
    std::vector<Colour> palette;
    if (info.colorType != ColorIndexed) return palette;
    const uint32_t count = std::min<uint32_t>(info.paletteCount, PaletteCapacity);
    for (uint32_t k = 0; k < count; k++)
        palette.push_back({info.palette[k].red, info.palette[k].green, info.palette[k].blue});
    return palette;
}

}  // namespace

std::string locatePlugin(const std::string& explicitPath) {
    auto check = [](const std::string& path) {
        if (!fs::exists(path)) throw ToolError("plug-in not found: " + quotedName(path));
        return path;
    };
    if (!explicitPath.empty()) return check(explicitPath);
    const char* env = std::getenv("PCXTOOL_PLUGIN");
    if (env && *env) return check(env);
    std::string folder = executableFolder();
    std::string beside = folder + "/" + kPluginFileName;
    std::string installed = folder + "/" PCXTOOL_INSTALLED_PLUGIN_FOLDER "/" + kPluginFileName;
    for (const std::string& candidate : {beside, installed})
        if (fs::exists(candidate)) return candidate;
    throw ToolError("plug-in not found: tried " + quotedName(beside) + " and " + quotedName(installed) +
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
    if (about.formatId != FormatIdPcx)
        throw ToolError(quotedName(path) + " is not the PCX plug-in (format " + std::to_string(about.formatId) + ")");
    path_ = path;
    auto narrow = [](const char16_t* text) {
        std::string out;
        for (size_t i = 0; i < PlugStringCapacity && text[i]; i++) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
        return out;
    };
    descriptor_ = "format " + std::to_string(about.formatId) + ", \"" + narrow(about.description) + "\", " +
                  narrow(about.pattern);
}

PcxReport Plugin::inspect(const std::string& path, const ByteRange* part) const {
    PcxInput input = part ? PcxInput(path, *part) : PcxInput(path);
    HeaderFacts declined;
    const std::unique_ptr<OpenedReader> opened = openOrDecline(*library_, input, declined);
    if (!opened) return inspectDeclinedLayout(*input.host(), declined);
    const OpenedReader& r = *opened;
    PcxReport report;
    report.width = r.info.width;
    report.height = r.info.height;
    report.depth = r.info.bitDepth;
    report.colorType = r.info.colorType;
    report.paletteCount = r.info.hasPalette ? r.info.paletteCount : 0;
    report.xdpi = r.xdpi;
    report.ydpi = r.ydpi;
    report.lineBytes = r.desc.lineBytes;
    report.header = r.header;
    report.palette = deliveredPalette(r.info);
    return report;
}

uint32_t Plugin::decodeRows(const std::string& path, RowSink& sink, const ByteRange* part) const {
    PcxInput input = part ? PcxInput(path, *part) : PcxInput(path);
    HeaderFacts declined;
    const std::unique_ptr<OpenedReader> opened = openOrDecline(*library_, input, declined);
    if (!opened) {
        const uint32_t rows = decodeDeclinedLayout(*input.host(), declined, sink);
        input.checkUnchanged();
        return rows;
    }
    OpenedReader& r = *opened;
    Picture p;
    switch (r.info.colorType) {
        case ColorRgb: p.kind = PixelKind::Rgb; break;
        case ColorIndexed: p.kind = PixelKind::Indexed; break;
        case ColorGray: p.kind = PixelKind::Gray; break;
        default: throw ToolError("the plug-in reported an unknown colour type " + std::to_string(r.info.colorType));
    }
    p.palette = deliveredPalette(r.info);
    p.width = r.info.width;
    p.height = r.info.height;
    p.xdpi = r.xdpi;
    p.ydpi = r.ydpi;
    checkDecodedShape(p);

    const uint32_t rowBytes = testhost::rowBytesFor(r.info, r.desc);
    // Bands of about kBandBytes stay in the processor's caches between the plug-in and the sink.
    const uint32_t band = std::clamp<uint32_t>(static_cast<uint32_t>(std::min<uint64_t>(kBandBytes / std::max(rowBytes, 1u), kRowsPerCall)), 1,
                                               std::max<uint32_t>(1, std::min<uint32_t>(kRowsPerCall, p.height)));
    if (uint64_t{rowBytes} * band > kLargestImageBytes) throw ToolError("scanline too long: " + std::to_string(rowBytes));
    sink.opened(r.header);
    sink.begin(p);
    bool sizeTold = false;
    auto tellSize = [&input, &sink, &sizeTold] {
        if (sizeTold) return;
        if (std::optional<uint64_t> size = input.knownSize()) {
            sizeTold = true;
            sink.inputSizeKnown(*size);
        }
    };
    tellSize();
    // Zeroed once and reused: the plug-in fills what the data does not reach with 0.
    std::vector<uint8_t> delivered(size_t{rowBytes} * band);
    const size_t outRowBytes = p.rowBytes();
    uint32_t rowsDecoded = 0;
    for (uint32_t y = 0; y < p.height; y += band) {
        uint32_t n = std::min(band, p.height - y);
        rowsDecoded += r.readLines(n, delivered.data(), rowBytes);
        input.checkRead();
        tellSize();
        if (uint8_t* to = sink.band(y, n))
            for (uint32_t k = 0; k < n; k++)
                convertRow(r, delivered.data() + size_t{k} * rowBytes, to + k * outRowBytes, p.width);
        sink.bandDone(y, n);
    }
    input.checkUnchanged();
    return std::min(rowsDecoded, p.height);
}

namespace {

// Each byte value of a grey or palette picture as the blue, green and red of its colour: its
// level, or its palette entry (black past the palette's end).
using ColourTable = std::array<std::array<uint8_t, 3>, 256>;
ColourTable blueGreenRedOf(const Picture& picture) {
    ColourTable table{};
    for (uint32_t v = 0; v < table.size(); v++) {
        const auto level = static_cast<uint8_t>(v);
        const Colour c = picture.kind == PixelKind::Gray ? Colour{level, level, level}
                         : v < picture.palette.size()    ? picture.palette[v]
                                                         : Colour{};
        table[v] = {c.blue, c.green, c.red};
    }
    return table;
}

// A whole picture as bands of rows into one reused buffer where the plug-in takes them in another
// form: for true colour, RGB rows with red and blue swapped (the plug-in takes blue, green, red),
// or grey and palette rows expanded to their colours (so no RGB copy of the picture is held);
// otherwise the picture's own rows.
RowBands bandsOf(const Picture& picture, const SourceDesc& desc, std::vector<uint8_t>& bgr) {
    RowBands bands;
    bands.rows = kRowsPerCall;
    if (desc.bitsPerPixel != 24) {
        bands.band = [&picture](uint32_t first, uint32_t) { return picture.row(first); };
        return bands;
    }
    bgr.resize(size_t{picture.width} * 3 * kRowsPerCall);
    if (picture.kind == PixelKind::Rgb) {
        bands.band = [&picture, &bgr](uint32_t first, uint32_t count) {
            swapRedBlue(picture.row(first), bgr.data(), size_t{picture.width} * count);
            return static_cast<const uint8_t*>(bgr.data());
        };
        return bands;
    }
    bands.band = [&picture, &bgr, table = blueGreenRedOf(picture)](uint32_t first, uint32_t count) {
        const uint8_t* in = picture.row(first);
        uint8_t* out = bgr.data();
        for (size_t i = 0, n = size_t{picture.width} * count; i < n; i++) std::memcpy(out + 3 * i, table[in[i]].data(), 3);
        return static_cast<const uint8_t*>(bgr.data());
    };
    return bands;
}

}  // namespace

void Plugin::encode(const Picture& shape, SourceDesc desc, const RowBands& rows, HostStream* stream) const {
    Instance owner(library_->getPlugStruct(stream, PlugModeWrite, FormatIdPcx));
    if (!owner) throw ToolError("the plug-in did not create a writer");
    PlugStruct* instance = owner.get();
    const PlugOps* ops = plugOps(instance);

    const uint32_t x = shape.xdpi, y = shape.ydpi;
    ops->setProperty(instance, PropertyXResolution, &x, nullptr);
    ops->setProperty(instance, PropertyYResolution, &y, nullptr);
    WriteLayout layout;
    std::memset(&layout, 0, sizeof layout);
    if (!ops->beginWrite(instance, &desc, &layout))
        throw ToolError("the plug-in cannot write an image of " + std::to_string(shape.width) + " x " +
                        std::to_string(shape.height) + " pixels");

    const size_t rowBytes = size_t{shape.width} * (desc.bitsPerPixel == 24 ? 3 : 1);
    const uint32_t band = std::max<uint32_t>(1, rows.rows);
    for (uint32_t row = 0; row < shape.height; row += band) {
        const uint32_t n = std::min(band, shape.height - row);
        const uint8_t* first = rows.band(row, n);
        if (ops->writeLines(instance, n, &first, static_cast<int32_t>(rowBytes)) != n)
            throw ToolError("the plug-in did not take every row");
    }
}

void Plugin::encodeToFile(const Picture& shape, const SourceDesc& desc, const RowBands& rows,
                          const std::string& path) const {
    GatheredFileOutput file(path);
    encode(shape, desc, rows, file.host());
    file.finish();
}

std::vector<uint8_t> Plugin::encodeToMemory(const Picture& shape, const SourceDesc& desc, const RowBands& rows) const {
    testhost::MemoryStream memory;
    encode(shape, desc, rows, memory.host());
    return std::move(memory.data());
}

void Plugin::encodeToFile(const Picture& picture, const SourceDesc& desc, const std::string& path) const {
    std::vector<uint8_t> bgr;
    encodeToFile(picture, desc, bandsOf(picture, desc, bgr), path);
}

std::vector<uint8_t> Plugin::encodeToMemory(const Picture& picture, const SourceDesc& desc) const {
    std::vector<uint8_t> bgr;
    return encodeToMemory(picture, desc, bandsOf(picture, desc, bgr));
}

}  // namespace pcxtool
