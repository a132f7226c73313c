// The host's platform library: heap blocks by 32-bit handle, and record and string copying.
// The plug-in imports exactly these seven functions. Every call the plug-in makes passes 0 for
// the flags and reserved arguments.
//
// Order for every block: qivHeapAlloc, qivHeapLock ... qivHeapUnlock, qivHeapFree. A locked
// block's contents are not assumed to be zero.
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#  include <uchar.h>
#endif

#include "host/callconv.h"

#if defined(_WIN32)
#  if defined(QIV_PLATFORM_BUILD)
#    define QIV_PLATFORM_API __declspec(dllexport)
#  else
#    define QIV_PLATFORM_API __declspec(dllimport)
#  endif
#else
#  define QIV_PLATFORM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A handle for a block of at least `size` bytes; 0 when none can be had.
QIV_PLATFORM_API uint32_t QIV_CALL qivHeapAlloc(uint32_t flags, uint32_t size, uint32_t reserved);
// The block's first byte, valid until unlocked; null for an unknown handle or on failure.
QIV_PLATFORM_API void* QIV_CALL qivHeapLock(uint32_t flags, uint32_t handle, uint32_t reserved);
QIV_PLATFORM_API int32_t QIV_CALL qivHeapUnlock(uint32_t flags, uint32_t handle, uint32_t reserved);
// 1 for a live handle (now released), 0 for an unknown one.
QIV_PLATFORM_API int32_t QIV_CALL qivHeapFree(uint32_t flags, uint32_t handle);
QIV_PLATFORM_API void QIV_CALL qivMemZero(void* dst, uint32_t count);
QIV_PLATFORM_API void QIV_CALL qivMemCopy(void* dst, const void* src, uint32_t count);
// Copies a NUL-terminated UTF-16 string, terminator included.
QIV_PLATFORM_API void QIV_CALL qivStrCopy(char16_t* dst, const char16_t* src);

#ifdef __cplusplus
}
#endif
