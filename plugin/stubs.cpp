// Slots whose meaning belongs to the host: they answer as the host expects and do nothing.
#include "plugin/operations.h"

namespace {
constexpr int32_t kStub17Answer = -60;
}

int32_t QIV_CALL Stub5(void*, void*) { return 1; }
int32_t QIV_CALL Stub9(void*, void*, void*) { return 1; }
int32_t QIV_CALL Stub11(void*, void*, void*, void*) { return 1; }
int32_t QIV_CALL Stub12(void*) { return 1; }
int32_t QIV_CALL Stub17(void*) { return kStub17Answer; }
