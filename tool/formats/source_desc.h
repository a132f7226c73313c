// The PCX layout an image is written in, and the description that makes the plug-in pick it.
#pragma once

#include <optional>
#include <string>

#include "host/host_records.h"
#include "tool/formats/picture.h"

namespace pcxtool {

// What `--layout` asks for: auto (the default) or one layout by name.
enum class LayoutRequest { Auto, Mono, Sixteen, Full, TrueColour };

// The four layouts the plug-in writes: 1 bit, 4 bits (16 colours), 8 bits (256 colours or
// grey), 8 bits x 3 planes.
enum class PcxLayout { Mono, Sixteen, Full, TrueColour };

// Palette entries of the 16-colour layout.
constexpr uint32_t kSixteenEntries = 16;

std::optional<LayoutRequest> layoutNamed(const std::string& name);  // auto mono 16 256 rgb
const char* layoutName(PcxLayout layout);

// A requested layout that cannot hold the image's colours exactly: a usage error, not a fault of
// the file.
struct LayoutRefused : ToolError {
    using ToolError::ToolError;
};

// True for a palette of exactly black and white, in either order.
bool isBlackWhitePair(const std::vector<Colour>& palette);

// Throws the LayoutRefused that says the requested layout (its --layout name) cannot hold the
// image, and why.
[[noreturn]] void refuseLayout(const char* layout, const std::string& why);

// Chooses the layout and puts the picture in the form it takes, so that the file holds exactly
// the picture's pixels. Auto: black and white (a palette of that pair, grey of only 0 and 255, RGB
// of only those two colours) as monochrome; any other palette, and RGB of at most 256 colours,
// as 256 colours with the palette padded with black; other grey as 8-bit grey; more colours as
// true colour. Mono and 16 take the picture's distinct colours if they fit, 256 likewise for RGB,
// rgb takes any picture (a grey or palette one stays as it is, for the plug-in's host to expand a
// band at a time). A picture that owns its pixels is indexed where it is, never held twice.
// Throws LayoutRefused when the requested layout cannot hold them.
PcxLayout arrangeForLayout(Picture& picture, LayoutRequest request);

// Refuses (ToolError), from a picture's shape alone (size, kind and palette), a request whose
// every possible layout the plug-in cannot write, so that no pixel is decoded for it. Where the
// default layout can write the size only as monochrome, the RowCheck returned refuses the first
// row that is not black and white; otherwise it is empty.
RowCheck refuseUnwritable(const Picture& shape, LayoutRequest request);
// The same for a picture arranged for the layout.
void refuseUnwritable(const Picture& arranged, PcxLayout layout);

// The description for a picture arranged for the layout: true colour by 24 bits; monochrome and
// 16 colours by their palette counts (the palette padded to 16); 256 colours with the palette
// padded to 256, or for grey without a palette, for which the plug-in writes the grey ramp.
SourceDesc describeForWriting(const Picture& picture, PcxLayout layout);

}  // namespace pcxtool
