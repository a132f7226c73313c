// The plug-in's boundary as a host sees it: the descriptor record, the instance's table of
// operations and the two exports. Everything after the 19 slots of an instance is private. The
// instance (instance/) begins with this table, so the records live here, below every layer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#  include <uchar.h>
#endif

#include "host/callconv.h"
#include "host/host_records.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PlugStringCapacity = 260 };

typedef struct PlugInfo {
    uint32_t structSize;  // 1080
    uint32_t host4;       // 1
    uint32_t formatId;    // 5
    uint32_t host12;      // 0
    uint32_t host16[6];   // each 1
    char16_t description[PlugStringCapacity];  // "PCX(*.PCX)"
    char16_t pattern[PlugStringCapacity];      // "*.PCX"
} PlugInfo;

typedef struct PlugStruct PlugStruct;

typedef int32_t(QIV_CALL* OpenReadFn)(PlugStruct* self, ImageInfo* out);
typedef void(QIV_CALL* EnumPropertiesFn)(PlugStruct* self, PropertyCallback callback, void* user);
typedef int32_t(QIV_CALL* GetImageDescFn)(PlugStruct* self, ImageDesc* out);
typedef uint32_t(QIV_CALL* ReadLinesFn)(PlugStruct* self, uint32_t count, uint8_t** rows, int32_t stride);
typedef int32_t(QIV_CALL* BeginWriteFn)(PlugStruct* self, const SourceDesc* desc, WriteLayout* layout);
typedef int32_t(QIV_CALL* SetPropertyFn)(PlugStruct* self, uint32_t id, const uint32_t* value, void* unused);
typedef uint32_t(QIV_CALL* WriteLinesFn)(PlugStruct* self, uint32_t count, const uint8_t* const* rows,
                                         int32_t stride);
typedef int32_t(QIV_CALL* CloseFn)(PlugStruct* self);
typedef int32_t(QIV_CALL* ListWriteFormatsFn)(int32_t capacity, WriteFormat* out);
// Slots whose meaning only the host knows; their arguments are ignored.
typedef int32_t(QIV_CALL* Stub1Fn)(void*);
typedef int32_t(QIV_CALL* Stub2Fn)(void*, void*);
typedef int32_t(QIV_CALL* Stub3Fn)(void*, void*, void*);
typedef int32_t(QIV_CALL* Stub4Fn)(void*, void*, void*, void*);

// The first part of every instance: 19 slots of one pointer each; empty slots hold null.
typedef struct PlugOps {
    OpenReadFn openRead;                  // 0
    void* empty1;                         // 1
    EnumPropertiesFn enumProperties;      // 2
    void* empty3;                         // 3
    GetImageDescFn getImageDesc;          // 4
    Stub2Fn stub5;                        // 5: returns 1
    ReadLinesFn readLines;                // 6
    void* empty7;                         // 7
    BeginWriteFn beginWrite;              // 8
    Stub3Fn stub9;                        // 9: returns 1
    SetPropertyFn setProperty;            // 10
    Stub4Fn stub11;                       // 11: returns 1
    Stub1Fn stub12;                       // 12: returns 1
    void* empty13;                        // 13
    WriteLinesFn writeLines;              // 14
    void* empty15;                        // 15
    CloseFn close;                        // 16
    Stub1Fn stub17;                       // 17: returns -60
    ListWriteFormatsFn listWriteFormats;  // 18
} PlugOps;

enum { PlugOpsSlotCount = 19 };

// mode 0 asks for a reading instance, any other value for a writing one; formatId 0 or 5.
enum { PlugModeRead = 0, PlugModeWrite = 1 };
typedef int32_t(QIV_CALL* GetPlugInfoFn)(PlugInfo* out);
typedef PlugStruct*(QIV_CALL* GetPlugStructFn)(HostStream* stream, uint32_t mode, uint32_t formatId);

#ifdef __cplusplus
}  // extern "C"

// The instance begins with its operation table.
inline const PlugOps* plugOps(const PlugStruct* instance) {
    return reinterpret_cast<const PlugOps*>(instance);
}

static_assert(offsetof(PlugInfo, structSize) == 0);
static_assert(offsetof(PlugInfo, host4) == 4);
static_assert(offsetof(PlugInfo, formatId) == 8);
static_assert(offsetof(PlugInfo, host12) == 12);
static_assert(offsetof(PlugInfo, host16) == 16);
static_assert(offsetof(PlugInfo, description) == 40);
static_assert(offsetof(PlugInfo, pattern) == 560);
static_assert(sizeof(PlugInfo) == 1080);

static_assert(sizeof(PlugOps) == PlugOpsSlotCount * sizeof(void*));
static_assert(offsetof(PlugOps, openRead) == 0 * sizeof(void*));
static_assert(offsetof(PlugOps, enumProperties) == 2 * sizeof(void*));
static_assert(offsetof(PlugOps, getImageDesc) == 4 * sizeof(void*));
static_assert(offsetof(PlugOps, stub5) == 5 * sizeof(void*));
static_assert(offsetof(PlugOps, readLines) == 6 * sizeof(void*));
static_assert(offsetof(PlugOps, beginWrite) == 8 * sizeof(void*));
static_assert(offsetof(PlugOps, stub9) == 9 * sizeof(void*));
static_assert(offsetof(PlugOps, setProperty) == 10 * sizeof(void*));
static_assert(offsetof(PlugOps, stub11) == 11 * sizeof(void*));
static_assert(offsetof(PlugOps, stub12) == 12 * sizeof(void*));
static_assert(offsetof(PlugOps, writeLines) == 14 * sizeof(void*));
static_assert(offsetof(PlugOps, close) == 16 * sizeof(void*));
static_assert(offsetof(PlugOps, stub17) == 17 * sizeof(void*));
static_assert(offsetof(PlugOps, listWriteFormats) == 18 * sizeof(void*));
#endif
