// The two resolution properties: enumerated to a host callback, set by the host before writing.
#include "plugin/operations.h"

namespace {
constexpr uint32_t kPropertyValueSize = sizeof(uint32_t);
}

// The callback receives pointers into the instance, X before Y. Until OpenRead or SetProperty
// stores a resolution, both values are the zeros from creation.
void QIV_CALL EnumProperties(PlugStruct* self, PropertyCallback callback, void* user) {
    if (self == nullptr || callback == nullptr) return;
    callback(PropertyXResolution, kPropertyValueSize, &self->xResolution, user);
    callback(PropertyYResolution, kPropertyValueSize, &self->yResolution, user);
}

// Returns 1 when stored, 0 for an unknown id or a null argument, which changes nothing.
int32_t QIV_CALL SetProperty(PlugStruct* self, uint32_t id, const uint32_t* value, void*) {
    if (self == nullptr || value == nullptr) return 0;
    switch (id) {
        case PropertyXResolution: self->xResolution = *value; return 1;
        case PropertyYResolution: self->yResolution = *value; return 1;
        default: return 0;
    }
}
