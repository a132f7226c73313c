// The picture in an encode input: a PNG or netpbm file, told apart by its first bytes.
#pragma once

#include <cstdint>
#include <span>

#include "tool/formats/memory_budget.h"
#include "tool/formats/picture.h"

namespace pcxtool {

// ToolError unless the bytes start as PNG or netpbm (the first eight tell).
void checkInputPictureKind(std::span<const uint8_t> bytes);

// Reads a PNG or netpbm file (ToolError for anything else, and for a header whose size the
// plug-in cannot write or the tool will not hold, or that `accept` refuses, before any pixel data
// is read). A netpbm picture may borrow its rows from bytes; one whose pixels are `owned` does
// not need them.
Picture decodeInputPicture(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget = nullptr,
                           const ShapeCheck& accept = {});

}  // namespace pcxtool
