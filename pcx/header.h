// The PCX file layout: a 128-byte header, run-length-coded scanlines (all planes of a line as one
// code sequence, plane 0 first), and for 8 bits in 1 plane a 769-byte trailer ending the file:
// 0x0C, then 256 entries of red, green, blue. All 2-byte header fields are unsigned little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcx {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kVersionWritten = 5;
constexpr uint8_t kVersionNoPalette = 3;  // readers take such a file as grey
constexpr uint8_t kEncodingRaw = 0;
constexpr uint8_t kEncodingRunLength = 1;
constexpr uint16_t kPaletteInfoColour = 1;
constexpr uint16_t kPaletteInfoGrey = 2;
constexpr uint16_t kScreenWidthWritten = 600;
constexpr uint16_t kScreenHeightWritten = 800;
constexpr size_t kColormapEntries = 16;
constexpr size_t kColormapBytes = kColormapEntries * 3;
constexpr size_t kFillerBytes = 54;

// Byte offsets of the header fields.
namespace offset {
constexpr size_t Manufacturer = 0;
constexpr size_t Version = 1;
constexpr size_t Encoding = 2;
constexpr size_t BitsPerPixel = 3;
constexpr size_t Xmin = 4;
constexpr size_t Ymin = 6;
constexpr size_t Xmax = 8;
constexpr size_t Ymax = 10;
constexpr size_t HDpi = 12;
constexpr size_t VDpi = 14;
constexpr size_t Colormap = 16;
constexpr size_t Reserved = 64;
constexpr size_t NPlanes = 65;
constexpr size_t BytesPerLine = 66;
constexpr size_t PaletteInfo = 68;
constexpr size_t HscreenSize = 70;
constexpr size_t VscreenSize = 72;
constexpr size_t Filler = 74;
}  // namespace offset

static_assert(offset::Colormap + kColormapBytes == offset::Reserved);
static_assert(offset::Filler + kFillerBytes == kHeaderSize);

struct Header {
    uint8_t manufacturer;
    uint8_t version;
    uint8_t encoding;
    uint8_t bitsPerPixel;  // per plane
    uint16_t xmin, ymin, xmax, ymax;  // edges, inclusive
    uint16_t hDpi, vDpi;
    uint8_t colormap[kColormapBytes];  // 16 x red, green, blue
    uint8_t reserved;
    uint8_t nPlanes;
    uint16_t bytesPerLine;  // one plane of one scanline
    uint16_t paletteInfo;
    uint16_t hScreenSize, vScreenSize;
    uint8_t filler[kFillerBytes];
};

Header parseHeader(const uint8_t (&bytes)[kHeaderSize]);
void buildHeader(const Header& header, uint8_t (&bytes)[kHeaderSize]);

// Width and height as the format defines them: max - min + 1 in signed 32-bit arithmetic, so a
// max one below min gives 0 and further below gives a negative size.
inline int32_t headerWidth(const Header& h) { return int32_t{h.xmax} - int32_t{h.xmin} + 1; }
inline int32_t headerHeight(const Header& h) { return int32_t{h.ymax} - int32_t{h.ymin} + 1; }

inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void storeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace pcx
