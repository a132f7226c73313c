/*
 * Decodes netpbm images P1 to P7 into a Picture, measures raw ones from their first bytes, and
 * turns pictures into PPM, PGM or PAM. A Cursor walks the header text, and the samples of plain
 * files, throwing ToolError at what it cannot read. decodePnm() checks header, shape and data
 * length before allocating, then borrows the rows, spreads bits or converts sample by sample.
 * rawPnmRows() and rawPnmLength() parse the same headers but turn those errors into an empty
 * result. For output, pnmPixelBytes() settles the pixel size that both the header and the rows
 * follow.
 */
#include "tool/formats/pnm_io.h"

#include "tool/formats/palette_rgb.h"
#include "tool/formats/pixel_order.h"

#include <cctype>
#include <cstring>
#include <string>

namespace pcxtool {
namespace {

constexpr uint32_t kLargestMaxval = 65535;

// Reads the text parts of a netpbm file: numbers separated by white space and # comments.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // A comment is skipped up to its newline, which the next turn then takes as white space, so
    // comments and blanks may alternate freely.
    void skipSpace() {
        while (pos_ < bytes_.size()) {
            if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n') pos_++;
            } else if (std::isspace(bytes_[pos_])) {
                pos_++;
            } else {
                break;
            }
        }
    }
    uint32_t number(const char* what) {
        skipSpace();
        // Reading stops once v passes 32 bits, so the 64-bit value cannot wrap: before each step v
        // is at most 0xFFFFFFFF. 4294967295 is accepted and 4294967296 refused. With no digit at
        // all pos_ has not moved, which is the other failure.
        uint64_t v = 0;
        size_t start = pos_;
        while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_]) && v <= 0xFFFFFFFFu)
            v = v * 10 + (bytes_[pos_++] - '0');
        if (pos_ == start || v > 0xFFFFFFFFu) throw ToolError(std::string("netpbm: bad or missing ") + what);
        return static_cast<uint32_t>(v);
    }
    // Plain PBM pixels are single digits that need no separator.
    uint32_t bitDigit() {
        skipSpace();
        if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1'))
            throw ToolError("netpbm: pixel data cut short");
        return bytes_[pos_++] - '0';
    }
    // Empty only at the end of the data, which readPamHeader() takes as a missing ENDHDR.
    std::string word() {
        skipSpace();
        size_t start = pos_;
        while (pos_ < bytes_.size() && !std::isspace(bytes_[pos_])) pos_++;
        return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
    }
    // Does not use skipSpace(), which would cross the newline and take the next header line as the
    // value when this one is blank. Trailing blanks and a carriage return are trimmed.
    std::string restOfLine() {
        while (pos_ < bytes_.size() && (bytes_[pos_] == ' ' || bytes_[pos_] == '\t')) pos_++;
        size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') pos_++;
        std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        return s;
    }
    // The single white-space byte that ends a raw header.
    void endOfHeader() {
        // Exactly one byte is taken: the next may be a pixel whose value happens to be that of a
        // space or newline.
        if (pos_ >= bytes_.size() || !std::isspace(bytes_[pos_])) throw ToolError("netpbm: header not ended");
        pos_++;
    }
    size_t remaining() const { return bytes_.size() - pos_; }
    // The raw data from here; ToolError when fewer than `need` bytes remain.
    const uint8_t* raw(uint64_t need) const {
        // Compares with what is left instead of adding need to pos_, a sum that could wrap for a
        // huge need.
        if (bytes_.size() - pos_ < need) throw ToolError("netpbm: pixel data cut short");
        return bytes_.data() + pos_;
    }

private:
    std::span<const uint8_t> bytes_;
    // Relies on at least two bytes being there, or remaining() would wrap; the functions that make
    // a Cursor call looksLikePnm() first.
    size_t pos_ = 2;  // after the magic
};

struct PnmShape {
    uint32_t width = 0, height = 0, depth = 1, maxval = 1;
    std::string tupleType;
};

// Takes the header lines in any order, a repeated one replacing the earlier value. The numbers are
// not checked for range here; that is left to the callers.
PnmShape readPamHeader(Cursor& c) {
    PnmShape s;
    // Records which lines were seen, because the defaults in PnmShape, such as a depth of 1, look
    // like values that were given.
    bool w = false, h = false, d = false, m = false;
    for (;;) {
        std::string key = c.word();
        if (key.empty()) throw ToolError("netpbm: PAM header without ENDHDR");
        if (key == "ENDHDR") break;
        if (key == "WIDTH") s.width = c.number("width"), w = true;
        else if (key == "HEIGHT") s.height = c.number("height"), h = true;
        else if (key == "DEPTH") s.depth = c.number("depth"), d = true;
        else if (key == "MAXVAL") s.maxval = c.number("maxval"), m = true;
        else if (key == "TUPLTYPE") s.tupleType = c.restOfLine();
        else throw ToolError("netpbm: unknown PAM header line " + key);
    }
    if (!w || !h || !d || !m) throw ToolError("netpbm: PAM header incomplete");
    c.endOfHeader();
    return s;
}

// Clamps samples above maxval, then scales to the nearest level: 16 of 31 gives (16 * 255 + 15) /
// 31 = 132. The maxval must not be zero, which decodePnm() makes sure of.
uint8_t toEight(uint32_t v, uint32_t maxval) {
    if (v > maxval) v = maxval;
    if (maxval == 255) return static_cast<uint8_t>(v);
    if (maxval == kLargestMaxval) return static_cast<uint8_t>(v >> 8);
    return static_cast<uint8_t>((uint64_t{v} * 255 + maxval / 2) / maxval);
}

// Samples are stored directly as indices, so the palette's order alone says which of 0 and 1 is
// black.
void fillBlackWhite(Picture& p, bool oneIsBlack) {
    p.kind = PixelKind::Indexed;
    p.palette = oneIsBlack ? std::vector<Colour>{{255, 255, 255}, {0, 0, 0}} : std::vector<Colour>{{0, 0, 0}, {255, 255, 255}};
}

}  // namespace

bool looksLikePnm(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

Picture decodePnm(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget, const ShapeCheck& accept) {
    if (!looksLikePnm(bytes)) throw ToolError("not a netpbm file");
    const char magic = static_cast<char>(bytes[1]);
    const bool plain = magic <= '3';
    Cursor c(bytes);
    PnmShape s;
    Picture p;
    if (magic == '7') {
        s = readPamHeader(c);
    } else {
        s.width = c.number("width");
        s.height = c.number("height");
        if (magic == '1' || magic == '4') {
            s.maxval = 1;
        } else {
            s.maxval = c.number("maxval");
        }
        s.depth = (magic == '3' || magic == '6') ? 3 : 1;
        // Plain files skip this, as number() and bitDigit() pass over any white space before the
        // samples.
        if (!plain) c.endOfHeader();
    }
    if (s.maxval == 0 || s.maxval > kLargestMaxval) throw ToolError("netpbm: maxval out of range");
    if (s.depth < 1 || s.depth > 4) throw ToolError("netpbm: depth " + std::to_string(s.depth) + " not read");

    const bool bitmap = magic == '1' || magic == '4';
    // Matches by prefix, so a tuple type with an alpha suffix counts too; its second sample is
    // dropped in the loop below.
    const bool pamBlackWhite = magic == '7' && s.tupleType.rfind("BLACKANDWHITE", 0) == 0;
    p.width = s.width;
    p.height = s.height;
    if (bitmap)
        fillBlackWhite(p, true);
    else if (pamBlackWhite)
        fillBlackWhite(p, false);
    else
        p.kind = s.depth >= 3 ? PixelKind::Rgb : PixelKind::Gray;
    // Depth 2 is grey with alpha and depth 4 is RGB with alpha, so a sample beyond the colour ones
    // is what raises the warning.
    const uint32_t colourSamples = p.kind == PixelKind::Rgb ? 3 : 1;
    if (s.depth > colourSamples) warnings.push_back(kAlphaDroppedWarning);
    if (s.maxval > 255 && !bitmap) warnings.push_back("16-bit samples cut to 8 bits");
    checkPictureShape(p);
    if (accept) accept(p);  // its rows are not checked: the picture is decoded at once

    const bool indexed = p.kind == PixelKind::Indexed;
    const size_t channels = p.channels();
    const uint32_t sampleBytes = s.maxval > 255 ? 2 : 1;
    const uint64_t samplesPerRow = uint64_t{s.width} * s.depth;
    // Every sample takes at least one byte of a plain file, and raw data its exact size: refused
    // here when the file cannot hold them, before the picture is allocated.
    const uint64_t leastBytes = magic == '4'  ? (uint64_t{s.width} + 7) / 8 * s.height
                                : plain       ? samplesPerRow * s.height
                                              : samplesPerRow * s.height * sampleBytes;
    // For 10 x 3 pixels P4 needs 2 * 3 = 6 bytes, P1 at least 30, and P6 with 16-bit samples 10 *
    // 3 * 3 * 2 = 180.
    if (c.remaining() < leastBytes) throw ToolError("netpbm: pixel data cut short");
    // Needs the stored bytes to equal the picture's: no scaling, and no alpha lying between the
    // colour samples. This path allocates nothing, so the budget is not asked.
    if (!plain && !indexed && s.maxval == 255 && s.depth == channels) {
        // Already rows of 8-bit grey or red, green, blue: use them where they are.
        p.borrow(c.raw(samplesPerRow * s.height));
        return p;
    }
    allocatePixels(p, budget);
    if (magic == '4') {
        // Rows are padded to whole bytes: a width of 10 takes two, the last six bits unused.
        const size_t rowBytes = (size_t{s.width} + 7) / 8;
        const uint8_t* in = c.raw(uint64_t{rowBytes} * s.height);
        for (uint32_t y = 0; y < s.height; y++) spreadBitmapRow(in + y * rowBytes, s.width, p.row(y));
        return p;
    }
    // The whole raw length is checked once here, so the loop indexes without tests. For plain
    // files the earlier check was only a lower bound, and the cursor still throws if the samples
    // run out.
    const uint8_t* in = plain ? nullptr : c.raw(samplesPerRow * s.height * sampleBytes);
    size_t at = 0;
    for (uint32_t y = 0; y < s.height; y++) {
        uint8_t* out = p.row(y);
        for (uint32_t x = 0; x < s.width; x++) {
            for (uint32_t k = 0; k < s.depth; k++) {
                uint32_t v;
                if (magic == '1')
                    v = c.bitDigit();
                else if (plain)
                    v = c.number("sample");
                else if (sampleBytes == 2)
                    v = uint32_t{in[at]} << 8 | in[at + 1], at += 2;
                else
                    v = in[at++];
                // Skipped only after being read, so that the position moves past the alpha to the
                // next pixel.
                if (k >= channels) continue;  // alpha
                // Any nonzero sample becomes index 1, which keeps indices within the two palette
                // entries even when a PAM states a larger maxval.
                out[size_t{x} * channels + k] = indexed ? static_cast<uint8_t>(v > 1 ? 1 : v) : toEight(v, s.maxval);
            }
        }
    }
    return p;
}

std::optional<RawPnmRows> rawPnmRows(std::span<const uint8_t> start) {
    if (!looksLikePnm(start) || (start[1] != '4' && start[1] != '5' && start[1] != '6')) return std::nullopt;
    RawPnmRows r;
    r.magic = static_cast<char>(start[1]);
    try {
        Cursor c(start);
        r.width = c.number("width");
        r.height = c.number("height");
        // P4 has no maxval, and the short circuit keeps its first pixel bytes from being parsed as
        // one.
        if (r.magic != '4' && c.number("maxval") != 255) return std::nullopt;
        c.endOfHeader();
        if (c.remaining() == 0) return std::nullopt;  // the header may go on past `start`
        r.dataOffset = start.size() - c.remaining();
        // A picture without pixels, made only to put the shape through the check decodePnm() also
        // uses.
        Picture shape;
        shape.kind = r.magic == '6' ? PixelKind::Rgb : PixelKind::Gray;
        shape.width = r.width;
        shape.height = r.height;
        checkPictureShape(shape);
    } catch (const ToolError&) {
        return std::nullopt;
    }
    r.rowBytes = r.magic == '4' ? (size_t{r.width} + 7) / 8 : size_t{r.width} * (r.magic == '6' ? 3 : 1);
    return r;
}

std::optional<uint64_t> rawPnmLength(std::span<const uint8_t> start) {
    // The length of plain data depends on how its numbers are written, so the header cannot tell
    // it.
    if (!looksLikePnm(start) || start[1] < '4') return std::nullopt;
    const char magic = static_cast<char>(start[1]);
    PnmShape s;
    Cursor c(start);
    try {
        if (magic == '7') {
            s = readPamHeader(c);
        } else {
            s.width = c.number("width");
            s.height = c.number("height");
            s.maxval = magic == '4' ? 1 : c.number("maxval");
            s.depth = magic == '6' ? 3 : 1;
            c.endOfHeader();
        }
    } catch (const ToolError&) {
        return std::nullopt;
    }
    const uint64_t header = start.size() - c.remaining();
    if (c.remaining() == 0) return std::nullopt;  // the header may go on past `start`
    if (s.width == 0 || s.height == 0 || s.width > kLargestSide || s.height > kLargestSide || s.depth < 1 ||
        s.depth > 4 || s.maxval == 0 || s.maxval > kLargestMaxval)
        return header;
    const uint64_t sampleBytes = s.maxval > 255 ? 2 : 1;
    // A 2 x 2 P6 with the header "P6\n2 2\n255\n" has 11 bytes of header and 2 * 2 * 3 = 12 of
    // data, 23 in all.
    const uint64_t data = magic == '4' ? (uint64_t{s.width} + 7) / 8 * s.height
                                       : uint64_t{s.width} * s.height * s.depth * sampleBytes;
    return header + data;
}

std::string pnmHeader(const Picture& p, PnmKind kind) {
    const bool grey = p.kind == PixelKind::Gray;
    if (kind == PnmKind::Pgm && !grey)
        throw ToolError(std::string("PGM holds grey only; this image is ") +
                        (p.kind == PixelKind::Rgb || p.kind == PixelKind::Rgba ? "true colour" : "colour") +
                        ": write .ppm, .pam or .png");
    const size_t depth = pnmPixelBytes(p, kind);
    const char* tupleType = depth == 1 ? "GRAYSCALE" : depth == 4 ? "RGB_ALPHA" : "RGB";
    if (kind == PnmKind::Pam)
        return "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
               std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    // PAM has returned by now, so depth is 1 or 3. Grey asked for as PPM has depth 3 and is
    // therefore written as P6.
    const bool writeGrey = depth == 1;
    return std::string(writeGrey ? "P5\n" : "P6\n") + std::to_string(p.width) + " " + std::to_string(p.height) +
           "\n255\n";
}

// RGBA keeps its fourth byte only in PAM, and grey its single byte in PGM and PAM; palette
// pictures always come out as three bytes.
size_t pnmPixelBytes(const Picture& p, PnmKind kind) {
    if (p.kind == PixelKind::Rgba) return kind == PnmKind::Pam ? 4 : 3;
    return p.kind == PixelKind::Gray && kind != PnmKind::Ppm ? 1 : 3;
}

namespace {

// The 256 grey levels as colours, for grey rows written as PPM.
const RgbPlanes& greyLevels() {
    // Built on the first call and shared afterwards; C++ makes this initialisation happen once
    // even if threads race to it.
    static const RgbPlanes levels = [] {
        RgbPlanes l{};
        for (unsigned k = 0; k < 256; k++) l.red[k] = l.green[k] = l.blue[k] = static_cast<uint8_t>(k);
        return l;
    }();
    return levels;
}

}  // namespace

// Converts count tightly packed rows; dst must have room for width * count * pnmPixelBytes()
// bytes. Only the shape and palette of p are used, not its pixels, so a caller can pass bands from
// elsewhere.
void pnmRows(const Picture& p, PnmKind kind, const uint8_t* rows, uint32_t count, uint8_t* dst) {
    const size_t n = size_t{p.width} * count;
    switch (p.kind) {
        case PixelKind::Rgb: std::memcpy(dst, rows, 3 * n); break;
        case PixelKind::Rgba:
            if (pnmPixelBytes(p, kind) == 4)
                std::memcpy(dst, rows, 4 * n);
            else  // PPM: the alpha is dropped (the caller warns)
                for (size_t i = 0; i < n; i++) std::memcpy(dst + 3 * i, rows + 4 * i, 3);
            break;
        case PixelKind::Gray:
            if (pnmPixelBytes(p, kind) == 1)
                std::memcpy(dst, rows, n);
            else  // PPM: each level as the grey colour of that level
                indicesToRgb(greyLevels(), rows, n, dst);
            break;
        case PixelKind::Indexed: {
            // Every index has a colour (black past the palette's end), so the lookup needs no test.
            RgbPlanes colours{};
            // Entries past 256 are ignored, as a one-byte index cannot reach them.
            for (size_t k = 0; k < p.palette.size() && k < 256; k++) {
                colours.red[k] = p.palette[k].red;
                colours.green[k] = p.palette[k].green;
                colours.blue[k] = p.palette[k].blue;
            }
            indicesToRgb(colours, rows, n, dst);
            break;
        }
    }
}

std::vector<uint8_t> encodePnm(const Picture& p, PnmKind kind) {
    const std::string header = pnmHeader(p, kind);
    const size_t body = size_t{p.width} * p.height * pnmPixelBytes(p, kind);
    std::vector<uint8_t> out(header.size() + body);
    std::memcpy(out.data(), header.data(), header.size());
    // A picture of no rows gives the header alone, and its pixel pointer is not used.
    if (p.height > 0) pnmRows(p, kind, p.pixels, p.height, out.data() + header.size());
    return out;
}

}  // namespace pcxtool
