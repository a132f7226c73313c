/*
 * Chooses the decoder from the input's bytes, not its name, trying PNG before netpbm, and throws a
 * ToolError when neither matches.
 */
#include "tool/input_picture.h"

#include "tool/png_io.h"
#include "tool/pnm_io.h"

namespace pcxtool {

Picture decodeInputPicture(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget) {
    if (looksLikePng(bytes)) return decodePng(bytes, warnings, budget);
    if (looksLikePnm(bytes)) return decodePnm(bytes, warnings, budget);
    throw ToolError("input format not read by pcxtool (it reads PNG, PBM, PGM, PPM and PAM)");
}

}  // namespace pcxtool
