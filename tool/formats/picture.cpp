/*
 * Bounds the shape of a picture before memory is spent on it, then allocates its pixel rows. Both
 * checks and the allocation apply the same byte limit, so a shape that skipped the checks is still
 * refused here.
 */
#include "tool/formats/picture.h"

namespace pcxtool {
namespace {

std::string sizeText(const Picture& p) { return std::to_string(p.width) + " x " + std::to_string(p.height); }

constexpr uint64_t kRoomForHeaders = uint64_t{1} << 20;

}  // namespace

// Comes to 4 GiB plus 1 MiB, which needs the 64-bit type.
uint64_t largestStandardInput() { return 2 * kLargestImageBytes + kRoomForHeaders; }

void checkPictureShape(const Picture& shape) {
    if (shape.width == 0 || shape.height == 0 || shape.width > kLargestSide || shape.height > kLargestSide)
        throw ToolError("image of " + sizeText(shape) + " pixels: a PCX file holds 1 to " +
                        std::to_string(kLargestSide) + " pixels a side");
    // The side limits above keep this product to at most 65536 * 65536 * 4 = 2^34, so it cannot
    // wrap.
    if (uint64_t{shape.width} * shape.height * shape.channels() > kLargestImageBytes)
        throw ToolError("image too large: " + sizeText(shape));
}

void checkDecodedShape(const Picture& shape) {
    if (uint64_t{shape.width} * shape.height * shape.channels() > kLargestImageBytes)
        throw ToolError("image too large: " + sizeText(shape));
    // A zero side makes the product above 0, which passes the size limit, so it needs its own
    // test.
    if (shape.width == 0 || shape.height == 0)
        throw ToolError("the image has no pixels (" + sizeText(shape) + "); pcxtool writes no empty images");
}

void allocatePixels(Picture& picture, MemoryBudget* budget) {
    // Widening the first factor makes the product 64-bit; in 32 bits, 65536 x 65536 would wrap to
    // 0 and pass the limit.
    uint64_t bytes = uint64_t{picture.width} * picture.height * picture.channels();
    if (bytes > kLargestImageBytes) throw ToolError("image too large: " + sizeText(picture));
    // Taken before the allocation, so waiting for the budget happens before the new pixels use
    // memory.
    if (budget) picture.hold = budget->hold(bytes);
    picture.owned.reset(new uint8_t[static_cast<size_t>(bytes)]);
    picture.pixels = picture.owned.get();
}

}  // namespace pcxtool
