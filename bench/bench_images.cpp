/*
 * Makes repeatable test pictures as host rows and codes them as PCX files. makeHostImage sizes the
 * pixel buffer, fills it with photo-like or flat content and describes it as a host would;
 * buildPcxFile takes that finished image, splits each row into file planes and run-length codes
 * them one by one. Both content fillers start a local generator from a constant, so the same
 * arguments give the same pixels on each call. The on-disk row size comes from fileShape alone,
 * which the file builder and decodedRowBytes share, so both count the same padding.
 */
#include "bench/bench_images.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pcx/header.h"
#include "pcx/rle.h"

namespace bench {
namespace {

// A xorshift generator. The state must start nonzero, since zero would map to itself forever.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    // Both ends are included: range(-3, 3) takes next() % 7, which is 0..6, and adds -3.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A smooth field over the image in 0..255: a few waves across rows, columns and diagonals.
class SmoothField {
public:
    // The waves are tabulated once, so a pixel costs three lookups. The diagonal table is indexed
    // by x + y, at most width + height - 2.
    SmoothField(uint32_t width, uint32_t height, uint32_t seed) : cols_(width), rows_(height), diag_(width + height) {
        // Whole numbers of waves across the image, chosen by the seed: 11 gives 3 across the
        // columns, 5 down the rows and 9 along the diagonals.
        double a = 2 + seed % 5, b = 3 + seed % 3, c = 5 + seed % 7;
        for (uint32_t x = 0; x < width; x++) cols_[x] = 40 * std::sin(a * 6.283 * x / width + seed);
        for (uint32_t y = 0; y < height; y++) rows_[y] = 40 * std::cos(b * 6.283 * y / height + seed);
        for (uint32_t d = 0; d < width + height; d++) diag_[d] = 40 * std::sin(c * 6.283 * d / (width + height));
    }
    // Three waves of amplitude 40 around 128 keep the sum within 8..248, before the callers add
    // their noise.
    int at(uint32_t x, uint32_t y) const { return static_cast<int>(128 + cols_[x] + rows_[y] + diag_[x + y]); }

private:
    std::vector<double> cols_, rows_, diag_;
};

uint32_t layoutColours(Layout layout) {
    switch (layout) {
        case Layout::Mono1: return 2;
        case Layout::Packed4:
        case Layout::Planar1x4: return 16;
        case Layout::Palette8:
        case Layout::Grey8:
        case Layout::Rgb24: return 256;
    }
    return 256;
}

// One channel's sample (or one palette index) of photo-like content.
uint8_t photoSample(Layout layout, const SmoothField& f, const std::vector<uint8_t>& perm, Rng& rng, uint32_t x,
                    uint32_t y) {
    int v = f.at(x, y);
    switch (layout) {
        // Noise before the threshold turns the grey level into a density of ones, as dithering
        // does, instead of large solid areas.
        case Layout::Mono1: return v + rng.range(-64, 64) > 128 ? 1 : 0;
        case Layout::Packed4:
        // The shift leaves 0..15, matching the 16 entries of perm. The clamp matters here: 248
        // with noise of 8 is 256, which would wrap to 0 as a byte.
        case Layout::Planar1x4: return perm[clampByte(v + rng.range(-8, 8)) >> 4];
        // The shuffled table gives neighbouring grey levels unrelated indices, so values of 0xC0
        // and up, which PCX cannot store as bare literals, turn up all over the image.
        case Layout::Palette8: return perm[clampByte(v + rng.range(-3, 3))];
        case Layout::Grey8:
        case Layout::Rgb24: return clampByte(v + rng.range(-3, 3));
    }
    return 0;
}

void fillPhoto(HostImage& img) {
    Rng rng{0x9E3779B97F4A7C15ull};
    std::vector<uint8_t> perm(layoutColours(img.layout));
    std::iota(perm.begin(), perm.end(), 0);
    // A Fisher-Yates shuffle: each step swaps the last open entry with one at or before it. It
    // draws from the same generator as the noise, so changing it changes the pixels too.
    for (size_t i = perm.size(); i > 1; i--) std::swap(perm[i - 1], perm[rng.next() % i]);
    uint32_t channels = img.layout == Layout::Rgb24 ? 3 : 1;
    std::vector<SmoothField> fields;
    // The channels get seeds 11, 18 and 25, so their waves differ and the true-colour picture is
    // not grey.
    for (uint32_t c = 0; c < channels; c++) fields.emplace_back(img.width, img.height, 11 + 7 * c);
    for (uint32_t y = 0; y < img.height; y++) {
        uint8_t* row = img.pixels.data() + size_t{y} * img.rowBytes;
        for (uint32_t x = 0; x < img.width; x++)
            for (uint32_t c = 0; c < channels; c++)
                row[channels * x + c] = photoSample(img.layout, fields[c], perm, rng, x, y);
    }
}

// A few colours: a background, windows, and lines of glyph-like cells in some windows.
void fillFlat(HostImage& img) {
    Rng rng{0x2545F4914F6CDD1Dull};
    uint32_t channels = img.layout == Layout::Rgb24 ? 3 : 1;
    uint32_t colours = std::min<uint32_t>(layoutColours(img.layout), 6);
    std::vector<uint32_t> palette(colours);
    // Layouts below 8 bits keep k itself as the colour, because formPlanes shifts the value into
    // place and relies on it fitting the 1 or 4 bits of a pixel.
    for (uint32_t k = 0; k < colours; k++)
        palette[k] = channels == 3 ? rng.next() & 0xFFFFFF : (layoutColours(img.layout) == 256 ? rng.next() & 0xFF : k);
    std::vector<uint8_t> index(size_t{img.width} * img.height, 0);
    // Clips the rectangle at the right and bottom edges. x0 must be below the width, or the
    // unsigned subtraction wraps; the remainders taken below ensure it.
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t k) {
        for (uint32_t y = y0; y < std::min(img.height, y0 + h); y++)
            std::fill_n(index.begin() + size_t{y} * img.width + x0, std::min(w, img.width - x0), k);
    };
    uint32_t windows = 8 + img.width / 256;
    // Later windows paint over earlier ones, text included.
    for (uint32_t n = 0; n < windows; n++) {
        uint32_t x0 = rng.next() % img.width, y0 = rng.next() % img.height;
        uint32_t w = img.width / 8 + rng.next() % (img.width / 2 + 1), h = img.height / 8 + rng.next() % (img.height / 2 + 1);
        uint8_t paper = static_cast<uint8_t>(rng.next() % colours);
        fill(x0, y0, w, h, paper);
        // Odd windows stay plain, which leaves long runs beside the broken-up text.
        if (n % 2) continue;
        // With at least two colours the ink index always differs from the paper: of six, paper 5
        // gets ink 0.
        uint8_t ink = static_cast<uint8_t>((paper + 1) % colours);
        // Cells are 5 x 9 pixels on a 7 x 14 grid. The margins in the loop conditions keep a whole
        // cell inside both window and image, so the index write needs no check of its own.
        for (uint32_t ty = y0 + 4; ty + 10 < std::min(img.height, y0 + h); ty += 14)
            for (uint32_t tx = x0 + 4; tx + 6 < std::min(img.width, x0 + w) && tx < x0 + w * 2 / 3; tx += 7)
                for (uint32_t gy = 0; gy < 9; gy++)
                    for (uint32_t gx = 0; gx < 5; gx++)
                        if (rng.next() % 3 == 0) index[size_t{ty + gy} * img.width + tx + gx] = ink;
    }
    for (uint32_t y = 0; y < img.height; y++) {
        uint8_t* row = img.pixels.data() + size_t{y} * img.rowBytes;
        for (uint32_t x = 0; x < img.width; x++) {
            uint32_t c = palette[index[size_t{y} * img.width + x]];
            if (channels == 3) {
                row[3 * x] = static_cast<uint8_t>(c);
                row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
            } else {
                row[x] = static_cast<uint8_t>(c);
            }
        }
    }
}

void fillDesc(HostImage& img) {
    SourceDesc& d = img.desc;
    d.width = img.width;
    d.height = img.height;
    switch (img.layout) {
        case Layout::Rgb24: d.colorType = ColorRgb; d.bitsPerPixel = 24; return;
        // The direct-colour layouts return here with paletteCount still 0, so buildPcxFile writes
        // no header colours for them.
        case Layout::Grey8: d.colorType = ColorGray; d.bitsPerPixel = 8; return;
        default: break;
    }
    d.colorType = ColorIndexed;
    d.bitsPerPixel = img.layout == Layout::Mono1 ? 1 : img.layout == Layout::Palette8 ? 8 : 4;
    d.hasPalette = 1;
    d.paletteCount = layoutColours(img.layout);
    for (uint32_t k = 0; k < d.paletteCount; k++) {
        // An even ramp over the palette: 16 colours step by 17, so k = 5 gives 85. The count is at
        // least 2 here, so the divisor is never 0.
        uint8_t v = static_cast<uint8_t>(k * 255 / (d.paletteCount - 1));
        d.palette[k].red = v;
        d.palette[k].green = static_cast<uint8_t>(255 - v);
        d.palette[k].blue = v;
    }
}

struct FileShape {
    uint8_t bitsPerPixel, planes;
    uint32_t planeBytes;
};

FileShape fileShape(const HostImage& img) {
    uint32_t w = img.width;
    // Rounds up to an even count, as PCX asks of a scanline plane: a 1-bit row of 100 pixels needs
    // 13 bytes and takes 14.
    auto even = [](uint32_t v) { return (v + 1) & ~1u; };
    switch (img.layout) {
        case Layout::Mono1: return {1, 1, even((w + 7) / 8)};
        case Layout::Packed4: return {4, 1, even((w + 1) / 2)};
        case Layout::Planar1x4: return {1, 4, even((w + 7) / 8)};
        case Layout::Palette8:
        case Layout::Grey8: return {8, 1, even(w)};
        case Layout::Rgb24: return {8, 3, even(w)};
    }
    return {8, 1, w};
}

// The planes of one host row, plane 0 first, padding 0.
void formPlanes(const HostImage& img, const FileShape& s, const uint8_t* row, std::vector<uint8_t>& planes) {
    // The packed cases below only OR bits in, so anything left from the previous row would show
    // through.
    std::fill(planes.begin(), planes.end(), 0);
    for (uint32_t x = 0; x < img.width; x++) {
        switch (img.layout) {
            // The leftmost pixel is the highest bit: x = 10 lands in byte 1, bit 5.
            case Layout::Mono1: planes[x / 8] |= static_cast<uint8_t>(row[x] << (7 - x % 8)); break;
            case Layout::Packed4: planes[x / 2] |= static_cast<uint8_t>(row[x] << (x % 2 ? 0 : 4)); break;
            case Layout::Planar1x4:
                // Bit k of the index goes to plane k, so index 10 (binary 1010) sets a bit in
                // planes 1 and 3.
                for (uint32_t k = 0; k < 4; k++)
                    planes[k * s.planeBytes + x / 8] |= static_cast<uint8_t>(((row[x] >> k) & 1) << (7 - x % 8));
                break;
            case Layout::Palette8:
            case Layout::Grey8: planes[x] = row[x]; break;
            case Layout::Rgb24:
                // Host rows hold blue, green, red while the file's planes run red, green, blue, so
                // plane 0 reads byte 2 of the pixel.
                for (uint32_t k = 0; k < 3; k++) planes[k * s.planeBytes + x] = row[3 * x + 2 - k];
                break;
        }
    }
}

}  // namespace

const char* layoutName(Layout layout) {
    switch (layout) {
        case Layout::Mono1: return "mono1";
        case Layout::Packed4: return "packed4";
        case Layout::Planar1x4: return "planar1x4";
        case Layout::Palette8: return "palette8";
        case Layout::Grey8: return "grey8";
        case Layout::Rgb24: return "rgb24";
    }
    return "?";
}

const char* contentName(Content content) { return content == Content::Photo ? "photo" : "flat"; }

bool writerProduces(Layout layout) { return layout != Layout::Planar1x4; }

// Flat content needs a width and height above zero, as fillFlat takes remainders by both.
HostImage makeHostImage(Layout layout, Content content, uint32_t width, uint32_t height) {
    HostImage img;
    img.layout = layout;
    img.width = width;
    img.height = height;
    img.rowBytes = layout == Layout::Rgb24 ? 3 * width : width;
    img.pixels.assign(size_t{img.rowBytes} * height, 0);
    if (content == Content::Photo)
        fillPhoto(img);
    else
        fillFlat(img);
    fillDesc(img);
    return img;
}

uint64_t decodedRowBytes(const HostImage& img) {
    FileShape s = fileShape(img);
    // Only 8-bit rows in one plane keep the file's pad byte: a width of 101 gives 102. The other
    // layouts are unpacked to host rows without padding.
    if (s.bitsPerPixel * s.planes == 8) return s.planeBytes;
    return img.rowBytes;
}

std::vector<uint8_t> buildPcxFile(const HostImage& img) {
    FileShape s = fileShape(img);
    pcx::Header h{};
    h.manufacturer = pcx::kManufacturer;
    h.version = pcx::kVersionWritten;
    h.encoding = pcx::kEncodingRunLength;
    h.bitsPerPixel = s.bitsPerPixel;
    // The corners are inclusive, so a width of 1024 is stored as 1023.
    h.xmax = static_cast<uint16_t>(img.width - 1);
    h.ymax = static_cast<uint16_t>(img.height - 1);
    h.nPlanes = s.planes;
    h.bytesPerLine = static_cast<uint16_t>(s.planeBytes);
    h.paletteInfo = img.layout == Layout::Grey8 ? pcx::kPaletteInfoGrey : pcx::kPaletteInfoColour;
    for (uint32_t k = 0; k < 16 && k < img.desc.paletteCount; k++) {
        h.colormap[3 * k] = img.desc.palette[k].red;
        h.colormap[3 * k + 1] = img.desc.palette[k].green;
        h.colormap[3 * k + 2] = img.desc.palette[k].blue;
    }
    std::vector<uint8_t> file(pcx::kHeaderSize);
    uint8_t header[pcx::kHeaderSize];
    pcx::buildHeader(h, header);
    std::copy(header, header + pcx::kHeaderSize, file.begin());

    std::vector<uint8_t> planes(size_t{s.planeBytes} * s.planes);
    // Sized for the longest code a plane can have, so one buffer serves every plane of every row.
    std::vector<uint8_t> coded(pcx::encodedPlaneBound(s.planeBytes));
    for (uint32_t y = 0; y < img.height; y++) {
        formPlanes(img, s, img.pixels.data() + size_t{y} * img.rowBytes, planes);
        for (uint32_t k = 0; k < s.planes; k++) {
            // Each plane is coded by its own call, so no run crosses from one plane or scanline
            // into the next.
            size_t n = pcx::encodePlane(planes.data() + size_t{k} * s.planeBytes, s.planeBytes, coded.data());
            file.insert(file.end(), coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    if (s.bitsPerPixel == 8 && s.planes == 1) {
        // The marker byte that announces the 256-colour palette; with its 768 bytes the trailer
        // takes 769 in all.
        file.push_back(0x0C);
        for (uint32_t k = 0; k < 256; k++) {
            const PaletteEntry& e = img.desc.palette[k];
            file.insert(file.end(), {e.red, e.green, e.blue});
        }
    }
    return file;
}

}  // namespace bench
