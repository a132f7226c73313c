// Record helpers and a whole-image decode through the plug-in's operation table.
#include <algorithm>
#include <cstdio>

#include "testhost/testhost.h"

namespace testhost {

// Returns the offsets, in ascending order, of bytes that differ from the sentinel. A byte
// overwritten with the sentinel's own value goes unreported.
std::vector<size_t> changedBytes(const void* record, size_t size, uint8_t sentinel) {
    std::vector<size_t> changed;
    const auto* bytes = static_cast<const uint8_t*>(record);
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != sentinel) changed.push_back(i);
    return changed;
}

std::vector<uint8_t> readFileBytes(const std::string& path, bool* ok) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Reports only whether the file opened, so an empty file gives true with no bytes.
    if (ok) *ok = f != nullptr;
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

uint32_t rowBytesFor(const ImageInfo& info, const ImageDesc& desc) {
    uint64_t pixelBytes = static_cast<uint64_t>(info.width) * (info.bitDepth == 24 ? 3 : 1);
    // Takes the larger size so padded scanlines fit: 8-bit width 10 with lineBytes 12 needs 12,
    // while 24-bit width 10 needs at least 30.
    return static_cast<uint32_t>(std::max<uint64_t>(pixelBytes, desc.lineBytes));
}

bool decodeImage(Library& lib, HostStream* stream, DecodedImage& out, uint32_t batch) {
    PlugStruct* instance = lib.getPlugStruct(stream, PlugModeRead, FormatIdPcx);
    if (!instance) return false;
    const PlugOps* ops = plugOps(instance);
    out.info = ImageInfo{};
    // Set after the reset above, which would clear it, and before openRead receives the record.
    out.info.structSize = sizeof(ImageInfo);
    if (!ops->openRead(instance, &out.info)) {
        ops->close(instance);
        return false;
    }
    out.desc = ImageDesc{};
    ops->getImageDesc(instance, &out.desc);
    out.rowBytes = rowBytesFor(out.info, out.desc);
    uint32_t height = out.desc.height;
    out.pixels.assign(static_cast<size_t>(out.rowBytes) * height, 0);
    out.rowsDecoded = 0;
    // A batch of 0 asks for the whole image in one call.
    if (batch == 0) batch = std::max<uint32_t>(height, 1);
    for (uint32_t y = 0; y < height;) {
        // Height 10 with batch 4 asks for 4, 4 and 2 rows.
        uint32_t n = std::min(batch, height - y);
        uint8_t* row = out.pixels.data() + static_cast<size_t>(y) * out.rowBytes;
        // Only the first row's address is passed; the stride leads to the others. A short count
        // does not stop the loop.
        out.rowsDecoded += ops->readLines(instance, n, &row, static_cast<int32_t>(out.rowBytes));
        y += n;
    }
    ops->close(instance);
    return true;
}

}  // namespace testhost
