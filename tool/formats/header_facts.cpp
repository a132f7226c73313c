/*
 * Parses however much of a header was read, zero-padded to full size, with the format library and
 * gathers the results as facts.
 */
#include "tool/formats/header_facts.h"

#include <algorithm>
#include <cstring>

#include "pcx/dcx.h"
#include "pcx/header.h"
#include "pcx/kernels.h"

namespace pcxtool {

HeaderFacts headerFactsOf(const uint8_t* bytes, size_t got) {
    uint8_t h[pcx::kHeaderSize] = {};
    std::memcpy(h, bytes, std::min(got, sizeof h));
    const pcx::Header header = pcx::parseHeader(h);
    // paletteMissing keeps its default of false, because the header bytes alone cannot show it.
    HeaderFacts f;
    f.complete = got >= sizeof h;
    // Bounded by got, so the zero padding is not taken for file data.
    f.multiPage = pcx::startsAsDcx(h, std::min(got, sizeof h));
    f.version = header.version;
    f.encoding = header.encoding;
    f.bitsPerPixel = header.bitsPerPixel;
    f.planes = header.nPlanes;
    f.bytesPerLine = header.bytesPerLine;
    f.width = pcx::headerWidth(header);
    f.height = pcx::headerHeight(header);
    f.refusal = pcx::planRead(header, pcx::simpleKernels()).refusal;
    return f;
}

}  // namespace pcxtool
