// ListWriteFormats: the pixel formats the writer takes, most capable first.
#include "host/platform.h"
#include "plugin/operations.h"

namespace {
constexpr WriteFormat kWriteFormats[] = {
    {ColorRgb, 24},
    {ColorIndexed, 8},
};
constexpr int32_t kWriteFormatCount = sizeof kWriteFormats / sizeof kWriteFormats[0];
}  // namespace

// The return value is the full count even when fewer entries were copied, so a capacity of 0 or a
// null pointer just asks for it; capacity 1 copies only the 24-bit entry.
int32_t QIV_CALL ListWriteFormats(int32_t capacity, WriteFormat* out) {
    if (capacity > 0 && out != nullptr) {
        int32_t n = capacity < kWriteFormatCount ? capacity : kWriteFormatCount;
        qivMemCopy(out, kWriteFormats, static_cast<uint32_t>(n) * sizeof(WriteFormat));
    }
    return kWriteFormatCount;
}
