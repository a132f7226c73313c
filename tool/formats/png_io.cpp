#include "tool/formats/png_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/files/read_at.h"
#include "tool/formats/spng_library.h"

namespace pcxtool {
namespace {

enum PngColourType : uint8_t { PngGray = 0, PngRgb = 2, PngIndexed = 3, PngGrayAlpha = 4, PngRgba = 6 };

struct ContextFree {
    void operator()(spng_ctx* ctx) const { libspng().ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

[[noreturn]] void refuseDamagedChunk() { throw ToolError("PNG data: a chunk's CRC does not match (a damaged file)"); }

// libspng's reason for rc, but for a chunk whose CRC does not match, which the tool words as it
// always has, wherever libspng finds it.
void check(int rc, const char* what) {
    if (rc == SPNG_ECHUNK_CRC) refuseDamagedChunk();
    if (rc != 0) throw ToolError(std::string(what) + ": " + libspng().strerror(rc));
}

uint8_t indexBitsFor(size_t paletteSize) {
    return paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : paletteSize <= 16 ? 4 : 8;
}

// Packs one byte per pixel into `bits` bits per pixel, leftmost pixel in the high bits.
void packRow(const uint8_t* in, uint32_t width, uint8_t bits, uint8_t* out) {
    if (bits == 8) {
        std::memcpy(out, in, width);
        return;
    }
    const uint32_t perByte = 8 / bits;
    std::memset(out, 0, (size_t{width} * bits + 7) / 8);
    for (uint32_t i = 0; i < width; i++)
        out[i / perByte] |= static_cast<uint8_t>(in[i] << (8 - bits * (i % perByte + 1)));
}

// An inch is 254/10000 of a metre; each rounds to the nearest whole number.
uint32_t pixelsPerMetre(uint32_t dpi) { return static_cast<uint32_t>((uint64_t{dpi} * 10000 + 127) / 254); }
uint32_t dotsPerInch(uint32_t ppm) { return static_cast<uint32_t>((uint64_t{ppm} * 254 + 5000) / 10000); }

// Reads sample k of a decoded row in the PNG's own form (host-endian for 16 bits).
struct SampleReader {
    const uint8_t* row;
    uint8_t depth;
    uint32_t at(size_t k) const {
        switch (depth) {
            case 16: {
                uint16_t v;
                std::memcpy(&v, row + 2 * k, 2);
                return v;
            }
            case 8: return row[k];
            default: {
                size_t bit = k * depth;
                return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
            }
        }
    }
};

// A sample of the given depth as 8 bits: 16 bits keep the high byte, fewer bits are scaled.
uint8_t toEight(uint32_t v, uint8_t depth) {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    if (depth == 8) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

// Deflate turns at most 258 bytes into a length and a distance code of at least one bit each, so
// compressed data never grows by more than this; a PNG whose IDAT chunks are too small to hold its
// pixels is refused before anything is allocated for them.
constexpr uint64_t kDeflateLargestRatio = 1032;
constexpr size_t kLargestChunk = size_t{1} << 26;
constexpr size_t kLargestChunkCache = size_t{1} << 26;
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
constexpr uint8_t kIend[4] = {'I', 'E', 'N', 'D'};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkFrame = 12;  // length, type, CRC

// A chunk's length field.
uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The bytes of the IDAT chunks, walking the chunk frames (a chunk cut short counts what is there);
// frameAt(at, bytes) gives the 8 bytes of length and type at offset at, false when it cannot.
template <class FrameAt>
uint64_t idatBytesOf(uint64_t size, const FrameAt& frameAt) {
    uint64_t total = 0;
    uint64_t at = sizeof kPngSignature;
    uint8_t frame[8];
    while (size - at >= kChunkFrame && frameAt(at, frame)) {
        const uint64_t length = bigEndian32(frame);
        const uint8_t* type = frame + 4;
        if (std::memcmp(type, kIend, 4) == 0) break;
        const uint64_t there = std::min<uint64_t>(length, size - at - 8);
        if (std::memcmp(type, kIdat, 4) == 0) total += there;
        if (length > size - at - kChunkFrame) break;
        at += kChunkFrame + length;
    }
    return total;
}

uint64_t idatBytes(std::span<const uint8_t> bytes) {
    return idatBytesOf(bytes.size(), [&](uint64_t at, uint8_t* frame) {
        std::memcpy(frame, bytes.data() + at, 8);
        return true;
    });
}

bool compressedSizeHolds(uint64_t idat, const Picture& p, uint64_t bitsPerPixel) {
    // Fewer bytes than every stored row holds (filter bytes and pass rounding only add to it).
    const uint64_t leastInflated = uint64_t{p.width} * p.height * bitsPerPixel / 8;
    return leastInflated <= kDeflateLargestRatio * (idat + 1);
}

void checkCompressedSize(std::span<const uint8_t> bytes, const Picture& p, uint64_t bitsPerPixel) {
    if (!compressedSizeHolds(idatBytes(bytes), p, bitsPerPixel))
        throw ToolError("PNG data too short for an image of " + std::to_string(p.width) + " x " +
                        std::to_string(p.height) + " (a damaged file, or a decompression bomb)");
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Built for fuzzing only: chunks are read whatever their CRC, so mutated sizes and data reach the
// checks behind it instead of all stopping at the checksum.
constexpr bool kChunkCrcsChecked = false;
#else
constexpr bool kChunkCrcsChecked = true;
#endif

// A new reading context with the limits every PNG input is read under: checked, as libspng does by
// default (a critical chunk's CRC that does not match fails, a damaged ancillary chunk is
// dropped), or reading no CRC. zlib never sums the data: the chunks' CRCs already cover every
// byte of it, and the sum cost 3-5% of an encode from PNG (tool/README.md, "Limits of an encode
// input").
Context readingContext(bool checksums) {
    checksums = checksums && kChunkCrcsChecked;
    Context ctx(libspng().ctx_new(SPNG_CTX_IGNORE_ADLER32));
    if (!ctx) throw ToolError("out of memory");
    // Text, profiles and other chunks the tool drops are kept by libspng up to this much.
    check(libspng().set_chunk_limits(ctx.get(), kLargestChunk, kLargestChunkCache), "PNG");
    if (!checksums) check(libspng().set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE), "PNG");
    return ctx;
}

// Whether the ancillary chunk asked for (rc: what libspng's get_ function returned) is there.
// libspng reads the chunks before the image data on the first such question and checks the CRC
// of each chunk before it, IHDR's too: one that does not match refuses the file here.
bool present(int rc) {
    if (rc == SPNG_ECHUNK_CRC) refuseDamagedChunk();
    return rc == 0;
}

// The warnings for what a picture read from a PNG leaves out, and its resolution.
void readAncillary(spng_ctx* ctx, size_t samples, uint8_t depth, Picture& p, Warnings& warnings) {
    spng_trns trns{};
    if (samples == 2 || samples == 4)
        warnings.push_back(kAlphaDroppedWarning);
    else if (present(libspng().get_trns(ctx, &trns)))
        warnings.push_back("transparency dropped");
    if (depth == 16) warnings.push_back("16-bit samples cut to 8 bits");
    spng_phys phys{};
    if (present(libspng().get_phys(ctx, &phys)) && phys.unit_specifier == 1) {
        p.xdpi = dotsPerInch(phys.ppu_x);
        p.ydpi = dotsPerInch(phys.ppu_y);
    }
}

// Adam7: each pass's first column and column step; a plain image is one pass of every column.
struct Spacing {
    uint32_t first, step;
};
constexpr Spacing kAdam7Columns[7] = {{0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}, {0, 1}};
constexpr Spacing kEveryColumn = {0, 1};

// Whether the row just decoded (rc: what decode_row returned) was the image's last. libspng 0.7
// says so by SPNG_EOI, except for the last row of an interlaced image whose seventh pass is empty
// (an image one row tall): that row comes back as 0, and only the state it leaves shows the end.
bool rowsEnded(spng_ctx* ctx, int rc) {
    spng_row_info next{};
    return rc == SPNG_EOI || libspng().get_row_info(ctx, &next) == SPNG_EOI;
}

// Once the last row is out, libspng reads on to IEND: the rest of the chunk the rows ended in and
// any chunks after it, so each one's CRC is checked as the chunks before were. Only a CRC that
// does not match refuses the file; a file that ends, or holds something libspng cannot read, after
// the rows keeps them.
void readChunksAfterRows(spng_ctx* ctx) {
    if (libspng().decode_chunks(ctx) == SPNG_ECHUNK_CRC) refuseDamagedChunk();
}

// Converts the columns of one decoded row (in the PNG's own form) into the picture's row.
void convertColumns(const uint8_t* decoded, uint8_t depth, size_t samples, Spacing columns, const Picture& p,
                    uint8_t* out) {
    SampleReader in{decoded, depth};
    const size_t channels = p.channels();
    const bool indexed = p.kind == PixelKind::Indexed;
    for (uint32_t x = columns.first; x < p.width; x += columns.step)
        for (size_t c = 0; c < channels; c++) {
            uint32_t v = in.at(size_t{x} * samples + c);
            out[size_t{x} * channels + c] = indexed ? static_cast<uint8_t>(v) : toEight(v, depth);
        }
}

// Decodes the rows one at a time, straight into the picture when the PNG's rows are its rows
// (8 bits, no alpha), else through one row in the PNG's form. An interlaced image comes a pass
// at a time; libspng puts each pass's pixels in their own columns, so only those are converted
// (below 8 bits it ORs them into the row's bytes, so the row is cleared before each pass row).
// Each row goes to checkRow, where given, once it is whole.
void decodeRows(spng_ctx* ctx, Picture& p, uint8_t depth, size_t samples, bool interlaced, const RowCheck& checkRow) {
    size_t decodedSize = 0;
    check(libspng().decoded_image_size(ctx, SPNG_FMT_PNG, &decodedSize), "PNG");
    const size_t pngRow = decodedSize / p.height;
    const bool direct = depth == 8 && samples == p.channels();
    std::unique_ptr<uint8_t[]> scratch(direct ? nullptr : new uint8_t[pngRow]);
    check(libspng().decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), "PNG data");
    for (bool ended = false; !ended;) {
        spng_row_info row{};
        check(libspng().get_row_info(ctx, &row), "PNG data");
        if (row.row_num >= p.height || row.pass > 6) throw ToolError("PNG data: row out of the image");
        uint8_t* out = p.row(row.row_num);
        if (interlaced && depth < 8) std::memset(scratch.get(), 0, pngRow);
        const int rc = libspng().decode_row(ctx, direct ? out : scratch.get(), pngRow);
        if (rc != SPNG_EOI) check(rc, "PNG data");
        if (!direct)
            convertColumns(scratch.get(), depth, samples, interlaced ? kAdam7Columns[row.pass] : kEveryColumn, p, out);
        if (checkRow && !interlaced) checkRow(out);
        ended = rowsEnded(ctx, rc);
    }
    readChunksAfterRows(ctx);
    if (checkRow && interlaced)
        for (uint32_t y = 0; y < p.height; y++) checkRow(p.row(y));
}

}  // namespace

bool looksLikePng(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

PngRowWriter::PngRowWriter(const Picture& p, Put put, PngDeflateSettings deflate) : put_(std::move(put)) {
    if (p.width == 0 || p.height == 0) throw ToolError("a PNG cannot hold an image with no pixels");
    ctx_ = libspng().ctx_new(SPNG_CTX_ENCODER);
    if (!ctx_) throw ToolError("out of memory");
    check(libspng().set_png_stream(ctx_, &PngRowWriter::output, this), "PNG encoder");

    spng_ihdr ihdr{};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    switch (p.kind) {
        case PixelKind::Rgb: ihdr.color_type = PngRgb; break;
        case PixelKind::Rgba: ihdr.color_type = PngRgba; break;
        case PixelKind::Gray: ihdr.color_type = PngGray; break;
        case PixelKind::Indexed: ihdr.color_type = PngIndexed; break;
    }
    if (p.kind == PixelKind::Indexed) ihdr.bit_depth = indexBitsFor(p.palette.size());
    check(libspng().set_ihdr(ctx_, &ihdr), "PNG header");

    if (p.kind == PixelKind::Indexed) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(p.palette.size());
        for (size_t k = 0; k < p.palette.size(); k++) {
            plte.entries[k].red = p.palette[k].red;
            plte.entries[k].green = p.palette[k].green;
            plte.entries[k].blue = p.palette[k].blue;
        }
        check(libspng().set_plte(ctx_, &plte), "PNG palette");
    }
    if (p.xdpi > 0 && p.ydpi > 0) {
        spng_phys phys{pixelsPerMetre(p.xdpi), pixelsPerMetre(p.ydpi), 1};
        check(libspng().set_phys(ctx_, &phys), "PNG resolution");
    }
    width_ = p.width;
    bits_ = ihdr.bit_depth;
    rowBytes_ = p.rowBytes();
    pngRowBytes_ = (size_t{p.width} * ihdr.bit_depth * p.channels() + 7) / 8;
    if (bits_ != 8) packed_.reset(new uint8_t[pngRowBytes_]);
    // libspng writes the chunks before the image data; the data and IEND are deflated in bands
    // (tool/png_deflate_bands.h), its rows given to data_ instead of to libspng.
    check(libspng().encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE), "PNG encoder");
    const bool filtered = p.kind != PixelKind::Indexed;
    data_ = std::make_unique<PngDeflateBands>(pngRowBytes_, p.height, filtered ? p.channels() : 1,
                                              filtered ? PngFilterChoice::Adaptive : PngFilterChoice::None, deflate,
                                              put_);
}

PngRowWriter::~PngRowWriter() { libspng().ctx_free(ctx_); }

int PngRowWriter::output(spng_ctx*, void* user, void* bytes, size_t n) {
    auto* self = static_cast<PngRowWriter*>(user);
    try {
        self->put_(static_cast<const uint8_t*>(bytes), n);
        return 0;
    } catch (...) {
        self->failed_ = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

void PngRowWriter::check(int rc, const char* what) {
    if (failed_) std::rethrow_exception(failed_);
    if (rc != 0) throw ToolError(std::string(what) + ": " + libspng().strerror(rc));
}

void PngRowWriter::rows(const uint8_t* rows, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* row = rows + k * rowBytes_;
        if (packed_) {
            packRow(row, width_, static_cast<uint8_t>(bits_), packed_.get());
            row = packed_.get();
        }
        data_->row(row);
    }
}

std::vector<uint8_t> encodePng(const Picture& p) {
    std::vector<uint8_t> out;
    PngRowWriter writer(p, [&out](const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); });
    writer.rows(p.pixels, p.height);
    return out;
}

Picture decodePng(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget, const ShapeCheck& accept) {
    Context ctx = readingContext(true);
    check(libspng().set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "PNG");
    spng_ihdr ihdr{};
    check(libspng().get_ihdr(ctx.get(), &ihdr), "not a readable PNG");

    Picture p;
    p.width = ihdr.width;
    p.height = ihdr.height;
    const uint8_t depth = ihdr.bit_depth;
    size_t samples = 1;  // per pixel, in the PNG
    switch (ihdr.color_type) {
        case PngIndexed: p.kind = PixelKind::Indexed; break;
        case PngGray: p.kind = PixelKind::Gray; break;
        case PngGrayAlpha: p.kind = PixelKind::Gray, samples = 2; break;
        case PngRgb: p.kind = PixelKind::Rgb, samples = 3; break;
        case PngRgba: p.kind = PixelKind::Rgb, samples = 4; break;
        default: throw ToolError("PNG colour type not known: " + std::to_string(ihdr.color_type));
    }
    checkPictureShape(p);
    checkCompressedSize(bytes, p, uint64_t{depth} * samples);
    if (p.kind == PixelKind::Indexed) {
        spng_plte plte{};
        check(libspng().get_plte(ctx.get(), &plte), "PNG palette");
        for (uint32_t k = 0; k < plte.n_entries; k++)
            p.palette.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
    }
    const RowCheck checkRow = accept ? accept(p) : RowCheck{};
    readAncillary(ctx.get(), samples, depth, p, warnings);
    allocatePixels(p, budget);
    decodeRows(ctx.get(), p, depth, samples, ihdr.interlace_method != 0, checkRow);
    return p;
}

std::unique_ptr<PngBands> PngBands::open(int fd, uint64_t size, std::span<const uint8_t> held, Warnings& warnings,
                                         Checksums checksums) {
    std::unique_ptr<PngBands> b(new PngBands());
    b->fd_ = fd;
    b->size_ = fd >= 0 ? size : held.size();
    Context ctx = readingContext(checksums == Checksums::Checked);
    if (fd >= 0) {
        b->window_.reset(new uint8_t[kWindowBytes]);
        if (libspng().set_png_stream(ctx.get(), &PngBands::readFromFile, b.get()) != 0) return nullptr;
    } else if (libspng().set_png_buffer(ctx.get(), held.data(), held.size()) != 0) {
        return nullptr;
    }
    spng_ihdr ihdr{};
    if (libspng().get_ihdr(ctx.get(), &ihdr) != 0) return nullptr;
    if (ihdr.color_type != PngIndexed || ihdr.interlace_method != 0) return nullptr;
    Picture& p = b->shape_;
    p.kind = PixelKind::Indexed;
    p.width = ihdr.width;
    p.height = ihdr.height;
    try {
        checkPictureShape(p);
    } catch (const ToolError&) {
        return nullptr;
    }
    const uint64_t idat = fd >= 0 ? idatBytesOf(size, [fd](uint64_t at, uint8_t* frame) {
        return readAt(fd, frame, 8, at) == 8;
    })
                                  : idatBytes(held);
    if (!compressedSizeHolds(idat, p, ihdr.bit_depth)) return nullptr;
    b->depth_ = ihdr.bit_depth;
    b->buildSpreadTable();
    size_t decoded = 0;
    if (libspng().decoded_image_size(ctx.get(), SPNG_FMT_PNG, &decoded) != 0) return nullptr;
    b->pngRowBytes_ = decoded / p.height;
    if (b->depth_ < 8) b->packed_.reset(new uint8_t[b->pngRowBytes_]);
    spng_plte plte{};
    if (libspng().get_plte(ctx.get(), &plte) != 0) return nullptr;
    for (uint32_t k = 0; k < plte.n_entries; k++)
        p.palette.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
    Warnings own;
    readAncillary(ctx.get(), 1, ihdr.bit_depth, p, own);
    warnings.insert(warnings.end(), own.begin(), own.end());
    b->ctx_ = ctx.release();
    return b;
}

PngBands::~PngBands() { libspng().ctx_free(ctx_); }

int PngBands::readFromFile(spng_ctx*, void* user, void* into, size_t n) {
    auto* self = static_cast<PngBands*>(user);
    auto* out = static_cast<uint8_t*>(into);
    while (n > 0) {
        if (self->pos_ >= self->size_) return SPNG_IO_EOF;
        if (self->pos_ < self->windowStart_ || self->pos_ >= self->windowStart_ + self->windowFill_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, self->size_ - self->pos_));
            const int64_t got = readAt(self->fd_, self->window_.get(), want, self->pos_);
            if (got <= 0) return got < 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
            self->windowStart_ = self->pos_;
            self->windowFill_ = static_cast<uint64_t>(got);
        }
        const size_t offered =
            static_cast<size_t>(std::min<uint64_t>(n, self->windowStart_ + self->windowFill_ - self->pos_));
        std::memcpy(out, self->window_.get() + (self->pos_ - self->windowStart_), offered);
        out += offered;
        n -= offered;
        self->pos_ += offered;
    }
    return 0;
}

void PngBands::decodeRow(uint8_t* into, size_t bytes) {
    if (!started_) {
        check(libspng().decode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), "PNG data");
        started_ = true;
    }
    spng_row_info row{};
    check(libspng().get_row_info(ctx_, &row), "PNG data");
    if (row.row_num != nextRow_ || nextRow_ >= shape_.height) throw ToolError("PNG data: row out of the image");
    const int rc = libspng().decode_row(ctx_, into, bytes);
    if (rc == SPNG_EOI) {
        if (nextRow_ + 1 != shape_.height) throw ToolError("PNG data: rows end early");
        readChunksAfterRows(ctx_);
    } else {
        check(rc, "PNG data");
    }
    nextRow_++;
}

void PngBands::remapIndices(const std::array<uint8_t, 256>& remap) {
    remap_ = remap;
    remapped_ = true;
    buildSpreadTable();
}

void PngBands::buildSpreadTable() {
    if (depth_ >= 8) return;
    const uint32_t mask = (1u << depth_) - 1, perByte = 8u / depth_;
    for (uint32_t b = 0; b < 256; b++)
        for (uint32_t k = 0; k < perByte; k++) {
            const uint8_t index = static_cast<uint8_t>((b >> (8 - depth_ * (k + 1))) & mask);
            spread_[b][k] = remapped_ ? remap_[index] : index;
        }
}

namespace {

// Each packed byte's indices, leftmost in the high bits, through the table of their bytes.
template <size_t PerByte>
void spreadBytes(const uint8_t* packed, size_t bytes, const uint8_t (*table)[8], uint8_t* out) {
    for (size_t i = 0; i < bytes; i++) std::memcpy(out + i * PerByte, table[packed[i]], PerByte);
}

}  // namespace

void PngBands::rows(uint8_t* out, uint32_t count) {
    const size_t rowBytes = shape_.rowBytes();
    const uint32_t width = shape_.width;
    for (uint32_t k = 0; k < count; k++) {
        uint8_t* to = out + k * rowBytes;
        if (!packed_) {
            decodeRow(to, rowBytes);
            if (remapped_)
                for (uint32_t x = 0; x < width; x++) to[x] = remap_[to[x]];
            continue;
        }
        decodeRow(packed_.get(), pngRowBytes_);
        const uint8_t* packed = packed_.get();
        const uint32_t perByte = 8u / depth_;
        const size_t whole = width / perByte;
        switch (perByte) {
            case 2: spreadBytes<2>(packed, whole, spread_, to); break;
            case 4: spreadBytes<4>(packed, whole, spread_, to); break;
            default: spreadBytes<8>(packed, whole, spread_, to); break;
        }
        // The last byte's bits past the width are padding.
        if (const uint32_t left = width - static_cast<uint32_t>(whole * perByte))
            std::memcpy(to + whole * perByte, spread_[packed[whole]], left);
    }
}

void PngBands::markIndices(std::array<bool, 256>& used, uint32_t count) {
    // Bytes are marked as they are (for fewer than 8 bits, split into indices once at the end),
    // 8 at a time where they repeat the previous 8, as runs of one colour do.
    if (!packed_ && !counted_) counted_.reset(new uint8_t[shape_.width]);
    uint8_t* row = packed_ ? packed_.get() : counted_.get();
    const size_t rowBytes = packed_ ? pngRowBytes_ : shape_.width;
    const uint32_t perByte = depth_ < 8 ? 8u / depth_ : 1;
    const size_t whole = shape_.width / perByte;
    std::array<bool, 256> bytes{};
    for (uint32_t k = 0; k < count; k++) {
        decodeRow(row, rowBytes);
        uint64_t previous = 0;
        size_t i = 0;
        if (whole >= 8) {
            std::memcpy(&previous, row, sizeof previous);
            for (; i < 8; i++) bytes[row[i]] = true;
        }
        for (; i + 8 <= whole; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, sizeof word);
            if (word == previous) continue;
            previous = word;
            for (size_t j = 0; j < 8; j++) bytes[row[i + j]] = true;
        }
        for (; i < whole; i++) bytes[row[i]] = true;
        if (whole * perByte < shape_.width) {
            const uint8_t* last = spread_[row[whole]];
            for (size_t x = 0; x < shape_.width - whole * perByte; x++) used[last[x]] = true;
        }
    }
    if (depth_ == 8) {
        for (uint32_t b = 0; b < 256; b++) used[b] = used[b] || bytes[b];
        return;
    }
    for (uint32_t b = 0; b < 256; b++)
        if (bytes[b])
            for (uint32_t x = 0; x < perByte; x++) used[spread_[b][x]] = true;
}

}  // namespace pcxtool
