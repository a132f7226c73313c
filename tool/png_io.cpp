/*
 * Turns pictures into PNG bytes and back through libspng. For writing, the PngRowWriter
 * constructor sets the header, palette and resolution and starts a progressive encode; rows() then
 * feeds rows in top-to-bottom order, and the encoded bytes leave through the put_ callback.
 * encodePng collects those bytes in a vector. decodePng reads the header first, sizes the picture
 * from it, then either decodes straight into the picture or goes through a temporary buffer to
 * drop alpha and convert sample depths. libspng failures surface as ToolError.
 */
#include "tool/png_io.h"

#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pcxtool {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum PngColourType : uint8_t { PngGray = 0, PngRgb = 2, PngIndexed = 3, PngGrayAlpha = 4, PngRgba = 6 };

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

void check(int rc, const char* what) {
    if (rc != 0) throw ToolError(std::string(what) + ": " + spng_strerror(rc));
}

// Two bits are never chosen: a palette of 3 or 4 colours already gets 4 bits per index.
uint8_t indexBitsFor(size_t paletteSize) { return paletteSize <= 2 ? 1 : paletteSize <= 16 ? 4 : 8; }

// Packs one byte per pixel into `bits` bits per pixel, leftmost pixel in the high bits.
void packRow(const uint8_t* in, uint32_t width, uint8_t bits, uint8_t* out) {
    if (bits == 8) {
        std::memcpy(out, in, width);
        return;
    }
    // Each value must be below 2^bits, or its high bits would run into the pixel to its left. With
    // 4 bits, pixels 1, 2, 3 become the bytes 0x12 and 0x30.
    const uint32_t perByte = 8 / bits;
    // The loop only ORs bits in, so old contents must be cleared; this also leaves the padding
    // after the last pixel zero.
    std::memset(out, 0, (size_t{width} * bits + 7) / 8);
    for (uint32_t i = 0; i < width; i++)
        out[i / perByte] |= static_cast<uint8_t>(in[i] << (8 - bits * (i % perByte + 1)));
}

// Rounding lets usual values survive the trip: 300 dpi gives 11811 pixels per metre, and
// dotsPerInch turns that back into 300.
uint32_t pixelsPerMetre(uint32_t dpi) { return static_cast<uint32_t>(std::lround(dpi / kMetresPerInch)); }
uint32_t dotsPerInch(uint32_t ppm) { return static_cast<uint32_t>(std::lround(ppm * kMetresPerInch)); }

// Reads sample k of a decoded row in the PNG's own form (host-endian for 16 bits).
struct SampleReader {
    const uint8_t* row;
    uint8_t depth;
    uint32_t at(size_t k) const {
        switch (depth) {
            case 16: {
                uint16_t v;
                // Copied bytewise, as the row pointer need not be aligned for 16-bit access.
                std::memcpy(&v, row + 2 * k, 2);
                return v;
            }
            case 8: return row[k];
            default: {
                size_t bit = k * depth;
                // The leftmost sample sits in the high bits. For depth 2 and k = 5, bit is 10, so
                // byte 1 is shifted right by 4 and masked with 3.
                return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
            }
        }
    }
};

// A sample of the given depth as 8 bits: 16 bits keep the high byte, fewer bits are scaled.
uint8_t toEight(uint32_t v, uint8_t depth) {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    if (depth == 8) return static_cast<uint8_t>(v);
    // Full scale maps to 255 at each depth: a 2-bit 2 becomes 2 * 255 / 3 = 170, and 3 becomes
    // 255.
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

}  // namespace

bool looksLikePng(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

PngRowWriter::PngRowWriter(const Picture& p, Put put) : put_(std::move(put)) {
    if (p.width == 0 || p.height == 0) throw ToolError("a PNG cannot hold an image with no pixels");
    ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx_) throw ToolError("out of memory");
    // libspng keeps this pointer for its output calls, so the writer must stay at the same address
    // while encoding.
    check(spng_set_png_stream(ctx_, &PngRowWriter::output, this), "PNG encoder");

    spng_ihdr ihdr{};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = p.kind == PixelKind::Rgb ? PngRgb : p.kind == PixelKind::Gray ? PngGray : PngIndexed;
    if (p.kind == PixelKind::Indexed) ihdr.bit_depth = indexBitsFor(p.palette.size());
    check(spng_set_ihdr(ctx_, &ihdr), "PNG header");

    if (p.kind == PixelKind::Indexed) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(p.palette.size());
        for (size_t k = 0; k < p.palette.size(); k++) {
            plte.entries[k].red = p.palette[k].red;
            plte.entries[k].green = p.palette[k].green;
            plte.entries[k].blue = p.palette[k].blue;
        }
        check(spng_set_plte(ctx_, &plte), "PNG palette");
    }
    if (p.xdpi > 0 && p.ydpi > 0) {
        spng_phys phys{pixelsPerMetre(p.xdpi), pixelsPerMetre(p.ydpi), 1};
        check(spng_set_phys(ctx_, &phys), "PNG resolution");
    }
    width_ = p.width;
    bits_ = ihdr.bit_depth;
    rowBytes_ = p.rowBytes();
    // The packed row libspng expects, rounded up to whole bytes: 10 indexed pixels at 4 bits take
    // 5 bytes. rowBytes_ remains the stride of the caller's unpacked rows.
    pngRowBytes_ = (size_t{p.width} * ihdr.bit_depth * p.channels() + 7) / 8;
    if (bits_ != 8) packed_.reset(new uint8_t[pngRowBytes_]);
    // With no image passed, this only starts the encode; rows() supplies the pixels. The finalize
    // flag makes libspng end the file after the last row, so no closing call is needed.
    check(spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          "PNG encoder");
}

PngRowWriter::~PngRowWriter() { spng_ctx_free(ctx_); }

int PngRowWriter::output(spng_ctx*, void* user, void* bytes, size_t n) {
    auto* self = static_cast<PngRowWriter*>(user);
    // An exception must not unwind through libspng's C code, so it is stored here and the library
    // is told that the write failed.
    try {
        self->put_(static_cast<const uint8_t*>(bytes), n);
        return 0;
    } catch (...) {
        self->failed_ = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

void PngRowWriter::check(int rc, const char* what) {
    // The stored exception goes first, so the caller gets the callback's own error and not
    // libspng's general I/O message.
    if (failed_) std::rethrow_exception(failed_);
    if (rc != 0) throw ToolError(std::string(what) + ": " + spng_strerror(rc));
}

void PngRowWriter::rows(const uint8_t* rows, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* row = rows + k * rowBytes_;
        if (packed_) {
            packRow(row, width_, static_cast<uint8_t>(bits_), packed_.get());
            row = packed_.get();
        }
        int rc = spng_encode_row(ctx_, row, pngRowBytes_);
        // libspng answers the last row with SPNG_EOI, which means completion here and not an
        // error.
        check(rc == SPNG_EOI ? 0 : rc, "PNG encoder");
    }
}

std::vector<uint8_t> encodePng(const Picture& p) {
    std::vector<uint8_t> out;
    PngRowWriter writer(p, [&out](const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); });
    writer.rows(p.pixels, p.height);
    return out;
}

Picture decodePng(std::span<const uint8_t> bytes, Warnings& warnings) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) throw ToolError("out of memory");
    check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "PNG");
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr), "not a readable PNG");

    Picture p;
    p.width = ihdr.width;
    p.height = ihdr.height;
    const uint8_t depth = ihdr.bit_depth;
    // Counts alpha, unlike p.channels(); the difference is what the copy loop below steps over.
    size_t samples = 1;  // per pixel, in the PNG
    switch (ihdr.color_type) {
        case PngIndexed: p.kind = PixelKind::Indexed; break;
        case PngGray: p.kind = PixelKind::Gray; break;
        case PngGrayAlpha: p.kind = PixelKind::Gray, samples = 2; break;
        case PngRgb: p.kind = PixelKind::Rgb, samples = 3; break;
        case PngRgba: p.kind = PixelKind::Rgb, samples = 4; break;
        default: throw ToolError("PNG colour type not known: " + std::to_string(ihdr.color_type));
    }
    if (p.kind == PixelKind::Indexed) {
        spng_plte plte{};
        check(spng_get_plte(ctx.get(), &plte), "PNG palette");
        for (uint32_t k = 0; k < plte.n_entries; k++)
            p.palette.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
    }
    spng_trns trns{};
    if (samples == 2 || samples == 4)
        warnings.push_back("alpha channel dropped");
    else if (spng_get_trns(ctx.get(), &trns) == 0)
        warnings.push_back("transparency dropped");
    if (depth == 16) warnings.push_back("16-bit samples cut to 8 bits");
    spng_phys phys{};
    // Only unit 1 is metres; with unit 0, pHYs gives just the pixel aspect ratio, from which no
    // dpi follows.
    if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1) {
        p.xdpi = dotsPerInch(phys.ppu_x);
        p.ydpi = dotsPerInch(phys.ppu_y);
    }
    allocatePixels(p);

    size_t decodedSize = 0;
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &decodedSize), "PNG");
    // Checked before the temporary buffer is allocated, as the PNG's form can be larger than the
    // picture's: 16-bit RGBA takes 8 bytes a pixel, against 3 for 8-bit RGB.
    if (decodedSize > kLargestImageBytes) throw ToolError("image too large");
    // libspng writes decodedSize bytes in one run, so the sizes must agree exactly before it may
    // write into the picture's own memory.
    if (depth == 8 && samples == p.channels() && decodedSize == p.pixelBytes()) {
        // 8-bit rows without alpha are the picture's rows: decode straight into it.
        check(spng_decode_image(ctx.get(), p.row(0), decodedSize, SPNG_FMT_PNG, 0), "PNG data");
        return p;
    }
    std::unique_ptr<uint8_t[]> decodedRows(new uint8_t[decodedSize]);
    check(spng_decode_image(ctx.get(), decodedRows.get(), decodedSize, SPNG_FMT_PNG, 0), "PNG data");
    const uint8_t* decoded = decodedRows.get();

    // Rows start on whole bytes, so the size divides evenly by the height; a 1-bit row of 10
    // pixels takes 2 bytes. The reader is set up anew for each row and so skips the padding bits.
    const size_t pngRow = decodedSize / (p.height ? p.height : 1);
    const size_t channels = p.channels();
    for (uint32_t y = 0; y < p.height; y++) {
        SampleReader in{decoded + y * pngRow, depth};
        uint8_t* out = p.row(y);
        for (uint32_t x = 0; x < p.width; x++) {
            for (size_t c = 0; c < channels; c++) {
                // For RGBA, pixel 2 reads samples 8, 9 and 10; sample 11, its alpha, is passed
                // over.
                uint32_t v = in.at(size_t{x} * samples + c);
                // Indices must keep their value to point at the same palette entry: a 4-bit 3
                // stays 3 as an index but becomes 51 as grey.
                out[size_t{x} * channels + c] = p.kind == PixelKind::Indexed ? static_cast<uint8_t>(v) : toEight(v, depth);
            }
        }
    }
    return p;
}

}  // namespace pcxtool
