#include "tool/conversions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "tool/files/input_bytes.h"
#include "tool/files/output_file.h"
#include "tool/files/spooled_input.h"
#include "tool/formats/colour_count.h"
#include "tool/formats/input_extent.h"
#include "tool/formats/input_picture.h"
#include "tool/formats/missing_rows.h"
#include "tool/formats/png_io.h"
#include "tool/formats/pnm_bands.h"
#include "tool/formats/pnm_io.h"

namespace pcxtool {
namespace {

// The first bytes of an input file by name, read to tell its kind and where a netpbm file's rows start.
constexpr size_t kHeaderWindow = size_t{1} << 12;
// A band of PNG rows is about this many bytes, as PnmBands takes them.
constexpr size_t kBandBytes = size_t{1} << 18;
constexpr uint32_t kMostBandRows = 64;

struct FormatName {
    const char* name;
    OutputFormat format;
};
constexpr FormatName kFormats[] = {{"png", OutputFormat::Png},
                                   {"ppm", OutputFormat::Ppm},
                                   {"pgm", OutputFormat::Pgm},
                                   {"pam", OutputFormat::Pam},
                                   {"null", OutputFormat::Null}};

PnmKind pnmKindOf(OutputFormat format) {
    return format == OutputFormat::Pgm ? PnmKind::Pgm : format == OutputFormat::Pam ? PnmKind::Pam : PnmKind::Ppm;
}

// Writes a PNG or netpbm file a band of rows at a time, to a file or standard output, through one
// reused buffer; for the null format it asks for no pixels at all. A palette image whose entries
// are all grey is written as grey to PGM and PAM (and to PNG when asked), its indices turned
// into their levels band by band.
class BandWriter : public RowSink {
public:
    BandWriter(OutputFormat format, OutputFile* file, const ConvertOptions& options)
        : format_(format),
          kind_(pnmKindOf(format)),
          file_(file),
          strict_(options.strict),
          greyPng_(options.grey),
          fillMissing_(options.fillMissing),
          pngDeflate_(options.png) {}

    // A BytesPerLine too small for the width leaves the end of every row to the plug-in's 0.
    void opened(const HeaderFacts& h) override {
        header_ = h;
        if (h.paletteMissing) {
            if (strict_) throw ToolError(std::string(kPaletteMissingWarning) + " (--strict)");
            warnings_.push_back(kPaletteMissingWarning);
        }
        if (h.bitsPerPixel == 0 || h.width <= 0) return;
        const uint64_t covered = uint64_t{h.bytesPerLine} * 8 / h.bitsPerPixel;
        if (covered >= static_cast<uint64_t>(h.width)) return;
        std::string text = "BytesPerLine " + std::to_string(h.bytesPerLine) + " holds " + std::to_string(covered) +
                           " of the " + std::to_string(h.width) + " pixels of each row; the other " +
                           std::to_string(static_cast<uint64_t>(h.width) - covered) + " come out as 0";
        if (strict_) throw ToolError(text + " (--strict)");
        warnings_.push_back(text);
        pixelsLeftOut_ = true;
    }
    const Warnings& warnings() const { return warnings_; }
    // Rows the file cannot hold are refused past kLargestFill bytes of zeros, unless asked for.
    void inputSizeKnown(uint64_t bytes) override {
        if (!fillMissing_) refuseLargeFill(header_, shape_, bytes);
    }
    bool pixelsLeftOut() const { return pixelsLeftOut_; }

    void begin(const Picture& shape) override {
        shape_ = shape.shapeAs(shape.kind);
        shape_.palette = shape.palette;
        if (format_ == OutputFormat::Null) return;
        chooseGrey();
        if (shape_.kind == PixelKind::Rgba && format_ == OutputFormat::Ppm) warnings_.push_back(kAlphaDroppedWarning);
        if (format_ == OutputFormat::Png) {
            png_ = std::make_unique<PngRowWriter>(
                shape_, [this](const uint8_t* bytes, size_t n) { put(bytes, n); }, pngDeflate_);
            return;
        }
        std::string header = pnmHeader(shape_, kind_);
        // Rows whose written form is the form they come in go straight out of the band.
        sameForm_ = pnmPixelBytes(shape_, kind_) == shape_.channels() && shape_.kind != PixelKind::Indexed;
        put(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    }
    uint8_t* band(uint32_t, uint32_t count) override {
        if (format_ == OutputFormat::Null) return nullptr;
        if (count > bandRows_) {  // the first band, the largest
            bandRows_ = count;
            rows_.reset(new uint8_t[shape_.rowBytes() * count]);
            if (!sameForm_ && !png_) written_.reset(new uint8_t[size_t{shape_.width} * pnmPixelBytes(shape_, kind_) * count]);
        }
        return rows_.get();
    }
    void bandDone(uint32_t, uint32_t count) override {
        if (format_ == OutputFormat::Null) return;
        if (toLevels_) {
            uint8_t* p = rows_.get();
            for (size_t i = 0, n = size_t{shape_.width} * count; i < n; i++) p[i] = levels_[p[i]];
        }
        if (png_) return png_->rows(rows_.get(), count);
        const size_t bytes = size_t{shape_.width} * pnmPixelBytes(shape_, kind_) * count;
        if (sameForm_) {
            put(rows_.get(), bytes);
        } else {
            pnmRows(shape_, kind_, rows_.get(), count, written_.get());
            put(written_.get(), bytes);
        }
    }
    // Writes out what is still held.
    void finish() {
        send(pending_.data(), pending_.size());
        pending_.clear();
    }
    uint32_t height() const { return shape_.height; }
    uint64_t bytesOut() const { return bytesOut_; }

private:
    // Grey output of a palette image: PGM and PAM whenever every entry is grey, PNG with --grey;
    // real colour stays an error for PGM and for --grey, naming the formats that hold it.
    void chooseGrey() {
        const bool wantsGrey = format_ == OutputFormat::Pgm || format_ == OutputFormat::Pam ||
                               (format_ == OutputFormat::Png && greyPng_);
        if (!wantsGrey || shape_.kind == PixelKind::Gray) return;
        const bool required = format_ == OutputFormat::Pgm || format_ == OutputFormat::Png;
        const bool trueColour = shape_.kind == PixelKind::Rgb || shape_.kind == PixelKind::Rgba;
        if (trueColour || !paletteIsGrey(shape_.palette)) {
            if (!required) return;
            const char* what = trueColour ? "true colour" : "colour (its palette is not all grey)";
            if (format_ == OutputFormat::Pgm)
                throw ToolError(std::string("PGM holds grey only; this image is ") + what + ": write .ppm, .pam or .png");
            throw ToolError(std::string("--grey: this image is ") + what + ": write .png without --grey, or .ppm or .pam");
        }
        levels_.fill(0);  // black past the palette's end
        for (size_t k = 0; k < shape_.palette.size() && k < levels_.size(); k++) levels_[k] = shape_.palette[k].red;
        toLevels_ = true;
        shape_.kind = PixelKind::Gray;
        shape_.palette.clear();
    }

    static constexpr size_t kGather = size_t{1} << 16;  // small pieces (PNG chunks) are gathered up to this

    void put(const uint8_t* bytes, size_t n) {
        bytesOut_ += n;
        if (pending_.size() + n <= kGather) {
            pending_.insert(pending_.end(), bytes, bytes + n);
            return;
        }
        finish();
        if (n < kGather)
            pending_.assign(bytes, bytes + n);
        else
            send(bytes, n);
    }
    void send(const uint8_t* bytes, size_t n) {
        if (n == 0) return;
        if (file_)
            file_->append(bytes, n);
        else
            writeStandardOutput(bytes, n);
    }

    OutputFormat format_;
    PnmKind kind_;
    OutputFile* file_;
    bool strict_, greyPng_, fillMissing_;
    PngDeflateSettings pngDeflate_;
    HeaderFacts header_;
    bool toLevels_ = false;
    std::array<uint8_t, 256> levels_{};
    bool pixelsLeftOut_ = false;  // BytesPerLine short of the width
    Warnings warnings_;
    Picture shape_;
    bool sameForm_ = false;
    uint32_t bandRows_ = 0;
    std::unique_ptr<uint8_t[]> rows_, written_;
    std::unique_ptr<PngRowWriter> png_;
    std::vector<uint8_t> pending_;
    uint64_t bytesOut_ = 0;
};

// Standard input that starts as neither PNG nor netpbm is refused before more of it is read.
constexpr size_t kStartBytes = 8;
void refuseUnknownStart(std::span<const uint8_t> start) {
    if (start.empty()) throw ToolError("standard input is empty");
    checkInputPictureKind(start);
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return path != "-" && ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A PCX coded in memory goes to standard output, or is kept where the caller asked (a DCX page).
void deliver(std::vector<uint8_t>&& pcx, std::vector<uint8_t>* memory) {
    if (memory)
        *memory = std::move(pcx);
    else
        writeStandardOutput(pcx);
}

// Writes the PCX file of a picture given as bands of rows, to the output file or standard output.
void writePcx(const Plugin& plugin, const Picture& shape, const SourceDesc& desc, const RowBands& rows,
              OutputFile* file, std::vector<uint8_t>* memory, Outcome& outcome,
              const std::function<void()>& beforeCommit) {
    // beforeCommit: ToolError when the input is not as it was (checked after the rows are coded).
    if (file) {
        plugin.encodeToFile(shape, desc, rows, file->writePath());
        beforeCommit();
        outcome.bytesOut = fileSize(file->writePath());
        file->commit();
    } else {
        std::vector<uint8_t> pcx = plugin.encodeToMemory(shape, desc, rows);
        beforeCommit();
        outcome.bytesOut = pcx.size();
        deliver(std::move(pcx), memory);
    }
}

// The entries of a palette PNG's 16-colour picture, as asDistinctColours gives them, from a pass
// over its rows that stops once every index its depth can hold has been seen; nothing at the
// 17th colour.
std::optional<DistinctEntries> sixteenColoursOf(PngBands& png) {
    const Picture& shape = png.shape();
    const uint32_t possible = png.depth() < 8 ? 1u << png.depth() : 256;
    UsedValues used{};
    for (uint32_t row = 0; row < shape.height;) {
        const uint32_t count = std::min(kMostBandRows, shape.height - row);
        png.markIndices(used, count);
        row += count;
        if (!distinctEntries(used, shape, kSixteenEntries)) return std::nullopt;
        if (static_cast<uint32_t>(std::count(used.begin(), used.end(), true)) == possible) break;
    }
    return distinctEntries(used, shape, kSixteenEntries);
}

// The same for the PNG open at fd or held: counted without its checksums, since the rows are read
// again with them to be coded; a refusal, and data the unchecked pass cannot decode, are given only
// from the checked rows, so a damaged file is reported as damaged.
DistinctEntries sixteenColoursOf(int fd, uint64_t size, std::span<const uint8_t> held) {
    Warnings again;
    for (const PngBands::Checksums checksums : {PngBands::Checksums::Unchecked, PngBands::Checksums::Checked}) {
        std::unique_ptr<PngBands> png = PngBands::open(fd, size, held, again, checksums);
        if (!png) throw ToolError("the file changed while it was read");
        try {
            if (std::optional<DistinctEntries> entries = sixteenColoursOf(*png)) return *entries;
        } catch (const ToolError&) {
            if (checksums == PngBands::Checksums::Checked) throw;
        }
    }
    refuseLayout("16", "it has more than 16 colours");
}

// Encodes a raw netpbm input (PnmBands) or an 8-bit palette PNG (PngBands) a band of rows at a
// time, from the file open at fd (size bytes, its first bytes in `start`) or from bytes held whole
// (fd -1); `unchanged` is asked before the output is kept. False, with nothing written, for an
// input that is read whole instead.
bool encodeInBands(const Plugin& plugin, int fd, uint64_t size, std::span<const uint8_t> start,
                   std::span<const uint8_t> held, OutputFile* file, const ConvertOptions& options, Outcome& outcome,
                   const std::function<void()>& unchanged) {
    Picture* shape = nullptr;
    PcxLayout layout = PcxLayout::Full;
    RowBands rows;
    uint64_t heldBytes = 0;
    std::unique_ptr<PnmBands> pnm;
    std::unique_ptr<PngBands> png;
    std::unique_ptr<uint8_t[]> band;
    std::optional<DistinctEntries> entries;
    Warnings warnings;
    if (looksLikePng(start)) {
        // Only a palette that is not black and white decides the layout without the pixels; 16
        // colours are those the pixels use, counted in a first pass over the file.
        const bool sixteen = options.layout == LayoutRequest::Sixteen;
        if (!sixteen && options.layout != LayoutRequest::Auto && options.layout != LayoutRequest::Full) return false;
        png = PngBands::open(fd, size, held, warnings);
        if (!png || (options.layout == LayoutRequest::Auto && isBlackWhitePair(png->shape().palette))) return false;
        refuseUnwritable(png->shape(), options.layout);  // a palette that is not black and white: no RowCheck
        if (sixteen) {
            png.reset();  // one reader at a time: the count's, then the coding one
            entries = sixteenColoursOf(fd, size, held);
            Warnings again;
            png = PngBands::open(fd, size, held, again);
            if (!png) throw ToolError("the file changed while it was read");
            layout = PcxLayout::Sixteen;
            png->shape().palette = entries->palette;
            if (!entries->unchanged) png->remapIndices(entries->remap);
        }
        shape = &png->shape();
        rows.rows = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / shape->width, 1, kMostBandRows));
        band.reset(new uint8_t[shape->rowBytes() * rows.rows]);
        rows.band = [&png, &band](uint32_t, uint32_t count) {
            png->rows(band.get(), count);
            return static_cast<const uint8_t*>(band.get());
        };
        heldBytes = png->heldBytes() + shape->rowBytes() * rows.rows;
    } else {
        pnm = PnmBands::open(fd, start, held, options.layout);
        if (!pnm) return false;
        refuseUnwritable(pnm->shape(), pnm->layout());
        shape = &pnm->shape();
        layout = pnm->layout();
        rows = pnm->bands();
        heldBytes = pnm->heldBytes();
    }
    MemoryHold hold;
    if (options.budget) hold = options.budget->hold(held.empty() ? heldBytes : held.size());
    if (options.dpi.given) {
        shape->xdpi = options.dpi.x;
        shape->ydpi = options.dpi.y;
    }
    outcome.warnings.insert(outcome.warnings.end(), warnings.begin(), warnings.end());
    writePcx(plugin, *shape, describeForWriting(*shape, layout), rows, file, options.intoMemory, outcome, unchanged);
    return true;
}

// An input file open at fd (size bytes), encoded a band of rows at a time when encodeInBands
// takes it; false, with nothing written, when the file is to be read whole (which also reports
// what is wrong with it).
bool encodeOpenFileInBands(const Plugin& plugin, int fd, uint64_t size, OutputFile* file, const ConvertOptions& options,
                           Outcome& outcome) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || size > largestStandardInput()) return false;
    uint8_t start[kHeaderWindow];
    const int64_t got = readAt(fd, start, std::min<uint64_t>(sizeof start, size), 0);
    if (got <= 0) return false;
    // Read a band at a time, the file must still be as it was opened once its rows are coded.
    auto unchanged = [fd, &opened] {
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)
            throw ToolError("the file changed while it was read");
    };
    outcome.bytesIn = size;
    return encodeInBands(plugin, fd, size, {start, static_cast<size_t>(got)}, {}, file, options, outcome, unchanged);
}

// An input file by name, as encodeOpenFileInBands takes it.
bool encodeFileInBands(const Plugin& plugin, const std::string& in, OutputFile* file, const ConvertOptions& options,
                       Outcome& outcome) {
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() { ::close(fd); }
    } closing{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return false;
    return encodeOpenFileInBands(plugin, fd, static_cast<uint64_t>(opened.st_size), file, options, outcome);
}

// Encodes the picture in `bytes`, read whole; `release` lets them go once the picture holds its
// own pixels.
void encodeWhole(const Plugin& plugin, std::span<const uint8_t> bytes, const std::function<void()>& release,
                 OutputFile* file, const ConvertOptions& options, Outcome& outcome) {
    if (bytes.empty()) throw ToolError("the file is empty");
    Picture picture = decodeInputPicture(bytes, outcome.warnings, options.budget,
                                         [&options](const Picture& shape) { return refuseUnwritable(shape, options.layout); });
    if (picture.owned)
        release();
    else if (options.budget)
        picture.hold = options.budget->hold(bytes.size());  // the rows are the input's: it counts as the picture
    if (options.dpi.given) {
        picture.xdpi = options.dpi.x;
        picture.ydpi = options.dpi.y;
    }
    const PcxLayout layout = arrangeForLayout(picture, options.layout);
    const SourceDesc desc = describeForWriting(picture, layout);
    if (file) {
        plugin.encodeToFile(picture, desc, file->writePath());
        outcome.bytesOut = fileSize(file->writePath());
        file->commit();
    } else {
        std::vector<uint8_t> pcx = plugin.encodeToMemory(picture, desc);
        outcome.bytesOut = pcx.size();
        deliver(std::move(pcx), options.intoMemory);
    }
}

// Standard input, read no further than its picture ends. Held in memory it is encoded from there;
// once it has gone to a temporary file, from that file as from a file given by name.
void encodeStandardInput(const Plugin& plugin, OutputFile* file, const ConvertOptions& options, Outcome& outcome) {
    SpooledInput input(STDIN_FILENO, largestStandardInput());
    input.readUpTo(kStartBytes);
    uint8_t start[kStartBytes];
    refuseUnknownStart({start, static_cast<size_t>(std::max<int64_t>(0, input.copy(start, sizeof start, 0)))});
    const uint64_t size = readPictureOf(input);
    outcome.bytesIn = size;
    if (const int fd = input.spilledFile(); fd >= 0) {
        if (encodeOpenFileInBands(plugin, fd, size, file, options, outcome)) return;
        InputBytes whole = readOpenFile(fd, largestStandardInput());
        encodeWhole(plugin, whole.bytes().first(static_cast<size_t>(size)), [&whole] { whole = InputBytes{}; }, file,
                    options, outcome);
        return;
    }
    const std::span<const uint8_t> held = input.held().first(static_cast<size_t>(size));
    if (encodeInBands(plugin, -1, held.size(), held, held, file, options, outcome, [] {})) return;
    encodeWhole(plugin, held, [] {}, file, options, outcome);
}

}  // namespace

std::optional<OutputFormat> formatNamed(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const FormatName& f : kFormats)
        if (lower == f.name) return f.format;
    return std::nullopt;
}

std::optional<OutputFormat> formatOfPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2) return std::nullopt;
    std::optional<OutputFormat> f = formatNamed(ext.substr(1));
    if (f == OutputFormat::Null) return std::nullopt;
    return f;
}

const char* extensionOf(OutputFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "";
}

Outcome decodeFile(const Plugin& plugin, const std::string& in, const std::string& out, OutputFormat format,
                   const ConvertOptions& options, const ByteRange* part) {
    Outcome outcome;
    // Check the output first, so nothing is decoded for an output that will be refused.
    std::optional<OutputFile> file;
    if (format != OutputFormat::Null && out != "-") file.emplace(out, options.force, std::vector<std::string>{in});

    // Written band by band as the rows come, never holding the whole image.
    BandWriter sink(format, file ? &*file : nullptr, options);
    const uint32_t rowsDecoded = plugin.decodeRows(in, sink, part);
    const uint32_t height = sink.height();
    outcome.warnings = sink.warnings();
    outcome.incomplete = sink.pixelsLeftOut();
    if (rowsDecoded < height) {
        std::string text = "file ends early: " + std::to_string(rowsDecoded) + " of " + std::to_string(height) +
                           " rows complete";
        if (options.strict) throw ToolError(text + " (--strict)");
        outcome.incomplete = true;
        outcome.warnings.push_back(text + ", the rest filled with 0 where the data ran out");
    }
    sink.finish();
    outcome.bytesOut = sink.bytesOut();
    outcome.bytesIn = part ? part->size : fileSize(in);
    if (file) file->commit();
    return outcome;
}

Outcome encodeFile(const Plugin& plugin, const std::string& in, const std::string& out, const ConvertOptions& options) {
    Outcome outcome;
    std::optional<OutputFile> file;
    if (out != "-") file.emplace(out, options.force, std::vector<std::string>{in});
    OutputFile* output = file ? &*file : nullptr;

    if (in == "-") {
        encodeStandardInput(plugin, output, options, outcome);
        return outcome;
    }
    if (encodeFileInBands(plugin, in, output, options, outcome)) return outcome;
    InputBytes input = readInput(in, largestStandardInput());
    outcome.bytesIn = input.size();
    encodeWhole(plugin, input.bytes(), [&input] { input = InputBytes{}; }, output, options, outcome);
    return outcome;
}

}  // namespace pcxtool
