/*
 * Picks the PNG or the netpbm decoder for an encode input by its first bytes, refusing input that
 * looks like neither.
 */
#include "tool/formats/input_picture.h"

#include "tool/formats/png_io.h"
#include "tool/formats/pnm_io.h"

namespace pcxtool {

void checkInputPictureKind(std::span<const uint8_t> bytes) {
    if (!looksLikePng(bytes) && !looksLikePnm(bytes))
        throw ToolError("input format not read by pcxtool (it reads PNG, PBM, PGM, PPM and PAM)");
}

Picture decodeInputPicture(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget,
                           const ShapeCheck& accept) {
    checkInputPictureKind(bytes);
    // The check above has passed, so bytes that are not PNG look like netpbm.
    return looksLikePng(bytes) ? decodePng(bytes, warnings, budget, accept)
                               : decodePnm(bytes, warnings, budget, accept);
}

}  // namespace pcxtool
