// The packers' walks over a host row, the same in SSE2, SSSE3, AVX2 and NEON, written once over
// each set's primitives. The includer defines a struct of them and QIVPCX_WALK_TARGET, the target
// attribute its functions need (empty where the set is always there), then includes this file
// once. Each walk takes whole steps while the row holds them, then hands the rest of the row to
// a narrower vector packer or the plain one, which give the same bytes. The row is read only up
// to the width. Lanes holds what the walks it serves use:
//
//   true colour    kRgbPixels; splitRgb(row, red, green, blue): kRgbPixels blue, green, red
//                  pixels into the three planes (the rest of the row is split the plain way)
//   monochrome     kMonoBytes; packMono(row, plane, invert): 8 x kMonoBytes pixels into
//                  kMonoBytes plane bytes, or false (nothing stored) where a pixel is above 1,
//                  whose bits the plain packer spills into its neighbours'; restMono(shape, row, plane)
//   16 colours     kNibbleBytes; joinNibbles(row, plane): 2 x kNibbleBytes pixels into
//                  kNibbleBytes plane bytes; restColours16(shape, row, plane)
#ifndef QIVPCX_WALK_TARGET
#error "define QIVPCX_WALK_TARGET (the instruction set's target attribute, or nothing) first"
#endif

#include <cstddef>
#include <cstdint>

#include "pcx/pack.h"

namespace pcx::generic {
namespace {

template <class Lanes>
QIVPCX_WALK_TARGET void packTrueColourSteps(const PackShape& s, const uint8_t* row, uint8_t* planes) {
    uint8_t* red = planes;
    uint8_t* green = planes + s.planeBytes;
    uint8_t* blue = planes + 2 * size_t{s.planeBytes};
    const uint32_t width = s.width;  // held, since the stores might otherwise alias it
    uint32_t i = 0;
    for (; i + Lanes::kRgbPixels <= width; i += Lanes::kRgbPixels)
        Lanes::splitRgb(row + 3 * size_t{i}, red + i, green + i, blue + i);
    splitBgrPixels(row + 3 * size_t{i}, width - i, red + i, green + i, blue + i);
    for (i = width; i < s.planeBytes; i++) red[i] = green[i] = blue[i] = 0;
}

template <class Lanes>
QIVPCX_WALK_TARGET void packMonochromeSteps(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    constexpr uint32_t kBytes = Lanes::kMonoBytes;
    const uint32_t width = s.width;
    uint32_t j = 0;
    for (; 8 * (j + kBytes) <= width; j += kBytes)
        if (!Lanes::packMono(row + 8 * size_t{j}, plane + j, s.invert))
            packMonochrome({8 * kBytes, kBytes, s.invert}, row + 8 * size_t{j}, plane + j);
    Lanes::restMono({width - 8 * j, s.planeBytes - j, s.invert}, row + 8 * size_t{j}, plane + j);
}

template <class Lanes>
QIVPCX_WALK_TARGET void packColours16Steps(const PackShape& s, const uint8_t* row, uint8_t* plane) {
    const uint32_t width = s.width;
    uint32_t j = 0;
    for (; 2 * (j + Lanes::kNibbleBytes) <= width; j += Lanes::kNibbleBytes)
        Lanes::joinNibbles(row + 2 * size_t{j}, plane + j);
    Lanes::restColours16({width - 2 * j, s.planeBytes - j, false}, row + 2 * size_t{j}, plane + j);
}

}  // namespace
}  // namespace pcx::generic
