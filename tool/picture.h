// An image as pcxtool holds it between the plug-in and the PNG and netpbm files: one byte per
// pixel (palette index or grey level) or three (red, green, blue), rows packed without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pcxtool {

enum class PixelKind { Indexed, Gray, Rgb };

struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

struct Picture {
    PixelKind kind = PixelKind::Rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Colour> palette;  // Indexed only
    std::vector<uint8_t> pixels;  // height rows of rowBytes()
    uint32_t xdpi = 0, ydpi = 0;  // 0: unknown

    size_t channels() const { return kind == PixelKind::Rgb ? 3 : 1; }
    size_t rowBytes() const { return size_t{width} * channels(); }
    uint8_t* row(uint32_t y) { return pixels.data() + y * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return pixels.data() + y * rowBytes(); }
};

// A failure of one file; the message is one line and does not repeat the file name.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Warnings met while converting one file, printed after it with its name.
using Warnings = std::vector<std::string>;

// The largest decoded image the tool holds in memory (bytes); larger headers are refused before
// anything is allocated, so a damaged size field cannot exhaust memory.
constexpr uint64_t kLargestImageBytes = uint64_t{1} << 31;

// Allocates the pixels of a picture of the given shape, refusing sizes beyond kLargestImageBytes.
void allocatePixels(Picture& picture);

}  // namespace pcxtool
