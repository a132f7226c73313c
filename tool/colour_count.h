// The distinct colours of a picture, counted so that an image of few colours can be written as a
// palette image holding exactly those colours.
#pragma once

#include <cstdint>
#include <optional>

#include "tool/picture.h"

namespace pcxtool {

// The largest palette a PCX file holds.
constexpr uint32_t kLargestPalette = 256;

// The picture as a palette image of its distinct colours when it has at most `limit` of them
// (limit <= kLargestPalette), else nothing; counting stops at the first colour past the limit.
// RGB colours are listed in the order they first appear, grey levels from dark to light, and a
// palette image keeps the order of the entries it uses (an index past its palette is black).
std::optional<Picture> asDistinctColours(const Picture& picture, uint32_t limit);

// The same for an RGB picture that owns its pixels, converted where it is (the RGB bytes become
// the indices, so no second image is held): true when it had at most `limit` colours and is now
// a palette image; false, with the picture as it was, otherwise (or when it borrows its pixels).
bool toDistinctColoursInPlace(Picture& picture, uint32_t limit);

// True when every entry of the palette is a grey level (red, green and blue equal).
bool paletteIsGrey(const std::vector<Colour>& palette);

}  // namespace pcxtool
