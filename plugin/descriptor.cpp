// GetPlugInfo: the constant descriptor of the format, copied out by the size the host states.
#include "host/platform.h"
#include "plugin/exports.h"

namespace {

constexpr uint32_t kHostWordOne = 1;

// Constant-initialised and never written, so instances on several threads share it safely.
constexpr PlugInfo kDescriptor = {
    sizeof(PlugInfo),
    kHostWordOne,
    FormatIdPcx,
    0,
    {kHostWordOne, kHostWordOne, kHostWordOne, kHostWordOne, kHostWordOne, kHostWordOne},
    {},
    {},
};

constexpr char16_t kDescription[] = u"PCX(*.PCX)";
constexpr char16_t kPattern[] = u"*.PCX";

}  // namespace

extern "C" int32_t QIV_CALL GetPlugInfo(PlugInfo* out) {
    if (out == nullptr) return 1;
    // The strings are put into a copy on the stack, so the shared descriptor stays read-only.
    PlugInfo filled;
    qivMemCopy(&filled, &kDescriptor, sizeof filled);
    qivStrCopy(filled.pattern, kPattern);
    qivStrCopy(filled.description, kDescription);
    int32_t asked = static_cast<int32_t>(out->structSize);
    if (asked <= 0) return 1;
    uint32_t size = static_cast<uint32_t>(asked) < sizeof filled ? static_cast<uint32_t>(asked) : sizeof filled;
    qivMemCopy(out, &filled, size);
    return 1;
}
