/*
 * Moves the 128 header bytes to and from a Header record, field by field at the offsets of the
 * layout, so the record's own padding and byte order never reach the file. The two functions
 * mirror each other and cover every byte, reserved and filler included: parsing and then building
 * gives back the same 128 bytes. Neither checks a value, so judging the fields is left to the
 * caller.
 */
#include "pcx/header.h"

#include <cstring>

namespace pcx {

Header parseHeader(const uint8_t (&b)[kHeaderSize]) {
    Header h{};
    h.manufacturer = b[offset::Manufacturer];
    h.version = b[offset::Version];
    h.encoding = b[offset::Encoding];
    h.bitsPerPixel = b[offset::BitsPerPixel];
    // Joined from single bytes, low byte first, so alignment and processor byte order do not
    // matter: 0x7F, 0x02 gives 639.
    h.xmin = loadU16(b + offset::Xmin);
    h.ymin = loadU16(b + offset::Ymin);
    h.xmax = loadU16(b + offset::Xmax);
    h.ymax = loadU16(b + offset::Ymax);
    h.hDpi = loadU16(b + offset::HDpi);
    h.vDpi = loadU16(b + offset::VDpi);
    std::memcpy(h.colormap, b + offset::Colormap, kColormapBytes);
    h.reserved = b[offset::Reserved];
    h.nPlanes = b[offset::NPlanes];
    h.bytesPerLine = loadU16(b + offset::BytesPerLine);
    h.paletteInfo = loadU16(b + offset::PaletteInfo);
    h.hScreenSize = loadU16(b + offset::HscreenSize);
    h.vScreenSize = loadU16(b + offset::VscreenSize);
    std::memcpy(h.filler, b + offset::Filler, kFillerBytes);
    return h;
}

void buildHeader(const Header& h, uint8_t (&b)[kHeaderSize]) {
    b[offset::Manufacturer] = h.manufacturer;
    b[offset::Version] = h.version;
    b[offset::Encoding] = h.encoding;
    b[offset::BitsPerPixel] = h.bitsPerPixel;
    storeU16(b + offset::Xmin, h.xmin);
    storeU16(b + offset::Ymin, h.ymin);
    storeU16(b + offset::Xmax, h.xmax);
    storeU16(b + offset::Ymax, h.ymax);
    storeU16(b + offset::HDpi, h.hDpi);
    storeU16(b + offset::VDpi, h.vDpi);
    std::memcpy(b + offset::Colormap, h.colormap, kColormapBytes);
    b[offset::Reserved] = h.reserved;
    b[offset::NPlanes] = h.nPlanes;
    storeU16(b + offset::BytesPerLine, h.bytesPerLine);
    storeU16(b + offset::PaletteInfo, h.paletteInfo);
    storeU16(b + offset::HscreenSize, h.hScreenSize);
    storeU16(b + offset::VscreenSize, h.vScreenSize);
    std::memcpy(b + offset::Filler, h.filler, kFillerBytes);
}

}  // namespace pcx
