/*
 * Sizes a picture's buffer from its shape, refusing one past the limit; the bytes start
 * uninitialised, so callers must fill them.
 */
#include "tool/picture.h"

namespace pcxtool {

void allocatePixels(Picture& picture) {
    uint64_t bytes = uint64_t{picture.width} * picture.height * picture.channels();
    if (bytes > kLargestImageBytes)
        throw ToolError("image too large: " + std::to_string(picture.width) + " x " + std::to_string(picture.height));
    picture.owned.reset(new uint8_t[static_cast<size_t>(bytes)]);
    picture.pixels = picture.owned.get();
}

}  // namespace pcxtool
