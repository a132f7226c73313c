// The plug-in's two exports. Only these two are visible outside the module.
#pragma once

#include "plugin/plugin.h"

#if defined(_WIN32)
#  define QIV_EXPORT
#else
#  define QIV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QIV_EXPORT int32_t QIV_CALL GetPlugInfo(PlugInfo* out);
QIV_EXPORT PlugStruct* QIV_CALL GetPlugStruct(HostStream* stream, uint32_t mode, uint32_t formatId);
}
