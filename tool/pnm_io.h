// netpbm files: PBM, PGM, PPM (plain and raw) and PAM, read into and written from a picture.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/picture.h"

namespace pcxtool {

enum class PnmKind { Ppm, Pgm, Pam };

// PPM: palette and grey expanded to RGB. PGM: grey only (ToolError for colour). PAM: RGB, or
// GRAYSCALE for grey. Always 8 bits a sample.
std::vector<uint8_t> encodePnm(const Picture& picture, PnmKind kind);

// P1 to P7. PBM becomes a palette image white, black (netpbm's 1 is black), a PAM of
// BLACKANDWHITE one of black, white; other maxvals are scaled to 8 bits (65535 keeps the high
// byte), with a warning above 255; alpha is dropped with a warning. Only the first image is read.
Picture decodePnm(const std::vector<uint8_t>& bytes, Warnings& warnings);

bool looksLikePnm(const std::vector<uint8_t>& bytes);

}  // namespace pcxtool
