// An image as pcxtool holds it between the plug-in and the PNG and netpbm files: one byte per
// pixel (palette index or grey level), three (red, green, blue) or four (red, green, blue, alpha:
// only decoded from the files pcxtool reads itself, tool/formats/declined_layouts.h), rows packed
// without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tool/files/tool_error.h"
#include "tool/formats/memory_budget.h"

namespace pcxtool {

enum class PixelKind { Indexed, Gray, Rgb, Rgba };

struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

struct Picture {
    PixelKind kind = PixelKind::Rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Colour> palette;  // Indexed only
    uint32_t xdpi = 0, ydpi = 0;  // 0: unknown
    // The part of a batch's memory budget the pixels take; given back after they are freed.
    MemoryHold hold;
    // height rows of rowBytes(): either `owned` (from allocatePixels, not zeroed: every row is
    // written before it is read) or bytes borrowed from an input the caller keeps alive.
    std::unique_ptr<uint8_t[]> owned;
    const uint8_t* pixels = nullptr;

    size_t channels() const { return kind == PixelKind::Rgba ? 4 : kind == PixelKind::Rgb ? 3 : 1; }
    size_t rowBytes() const { return size_t{width} * channels(); }
    size_t pixelBytes() const { return rowBytes() * height; }
    uint8_t* row(uint32_t y) { return owned.get() + y * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return pixels + y * rowBytes(); }
    // A picture of this one's size and resolution in another kind, with no palette and no pixels.
    Picture shapeAs(PixelKind other) const {
        Picture p;
        p.kind = other;
        p.width = width;
        p.height = height;
        p.xdpi = xdpi;
        p.ydpi = ydpi;
        return p;
    }
    // Uses rows someone else holds, without copying them.
    void borrow(const uint8_t* rows) {
        owned.reset();
        pixels = rows;
    }
};

// Warnings met while converting one file, printed after it with its name.
using Warnings = std::vector<std::string>;

// The warning for an alpha channel left out of what is written (an encode input's, or a decode to PPM).
constexpr const char* kAlphaDroppedWarning = "alpha channel dropped";

// The largest decoded image the tool holds in memory (bytes); larger headers are refused before
// anything is allocated, so a damaged size field cannot exhaust memory.
constexpr uint64_t kLargestImageBytes = uint64_t{1} << 31;

// The most an encode input may hold (given by name or as standard input): an image within the
// tool's memory bound in its most verbose form read here (16-bit samples), plus room for headers
// and chunks.
uint64_t largestStandardInput();

// The sides the plug-in writes: 1 to 65536 pixels (a PCX header holds each side less one in 16 bits).
constexpr uint32_t kLargestSide = 65536;

// Refuses, with a ToolError naming the size, a picture the plug-in cannot write (a side of 0 or
// above kLargestSide) or the tool will not hold (above kLargestImageBytes). Readers call it as
// soon as their header gives the shape, before they look at any pixel data.
void checkPictureShape(const Picture& shape);

// Refuses, with a ToolError naming the size, a decoded picture the tool will not hold (above
// kLargestImageBytes) or that has no pixels (no PNG or netpbm file holds it). Decoders call it
// before the first row.
void checkDecodedShape(const Picture& shape);

// A check of each row of a picture (rowBytes() of its pixels) once the row is decoded; refuses
// with a ToolError.
using RowCheck = std::function<void(const uint8_t* row)>;

// A further check of a picture's shape (size, kind and palette, no pixels) that a reader calls
// once its header is read, before any pixel is decoded or allocated; refuses with a ToolError.
// What it returns, where not empty, is asked of the rows as they are decoded (a PNG reader asks).
using ShapeCheck = std::function<RowCheck(const Picture& shape)>;

// Allocates the pixels of a picture of the given shape (left unset), refusing sizes beyond
// kLargestImageBytes; with a budget, waits for their part of it first.
void allocatePixels(Picture& picture, MemoryBudget* budget = nullptr);

}  // namespace pcxtool
