// netpbm files: PBM, PGM, PPM (plain and raw) and PAM, read into and written from a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tool/formats/picture.h"

namespace pcxtool {

enum class PnmKind { Ppm, Pgm, Pam };

// PPM: palette and grey expanded to RGB, RGBA without its alpha. PGM: grey only (ToolError for
// colour; a palette image of grey entries is turned into grey by the caller first). PAM: RGB,
// RGB_ALPHA for RGBA, or GRAYSCALE for grey. Always 8 bits a sample.
std::vector<uint8_t> encodePnm(const Picture& picture, PnmKind kind);

// The same in parts, for writing rows as they come: the header for a picture's shape (ToolError
// for colour as PGM), the bytes of one written pixel, and rows of the picture converted.
std::string pnmHeader(const Picture& shape, PnmKind kind);
size_t pnmPixelBytes(const Picture& shape, PnmKind kind);
void pnmRows(const Picture& shape, PnmKind kind, const uint8_t* rows, uint32_t count, uint8_t* out);

// P1 to P7. PBM becomes a palette image white, black (netpbm's 1 is black), a PAM of
// BLACKANDWHITE one of black, white; other maxvals are scaled to 8 bits (65535 keeps the high
// byte), with a warning above 255; alpha is dropped with a warning. Only the first image is read.
// Raw 8-bit grey and RGB pictures borrow their rows from bytes: keep bytes alive while in use.
// The header is checked first (checkPictureShape, then `accept`, whose RowCheck is not asked,
// and data enough for the size); allocated pixels wait for their part of `budget`.
Picture decodePnm(std::span<const uint8_t> bytes, Warnings& warnings, MemoryBudget* budget = nullptr,
                  const ShapeCheck& accept = {});

bool looksLikePnm(std::span<const uint8_t> bytes);

// Where the rows of a raw netpbm file of bits or 8-bit samples lie (P4 bitmap, P5 grey and P6 RGB
// of maxval 255), so they can be read a band at a time.
struct RawPnmRows {
    char magic = 0;  // '4', '5' or '6'
    uint32_t width = 0, height = 0;
    size_t dataOffset = 0;  // where the first row starts
    size_t rowBytes = 0;    // one stored row
    uint64_t dataBytes() const { return uint64_t{rowBytes} * height; }
};

// The rows of a file that starts with `start`, when it is such a file, its header ends within
// `start` and its shape passes checkPictureShape; else nothing (decodePnm then reads the whole
// file and says what is wrong with it).
std::optional<RawPnmRows> rawPnmRows(std::span<const uint8_t> start);

// How long a raw netpbm file (P4 to P7) is through the data of its first image, from its first
// bytes, when its header ends within them: its header alone when the shape it gives is one the
// readers refuse (so they say why with no data read); nothing for a plain file, a header that
// goes on past `start`, or one that is not read.
std::optional<uint64_t> rawPnmLength(std::span<const uint8_t> start);

}  // namespace pcxtool
