// The records exchanged with the host. Their byte layouts are an interface with a host that is
// built separately: every offset is fixed and checked below. All integers are little-endian.
// Fields the host alone gives a meaning to are named hostNN after their offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/callconv.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ColorRgb = 2,
    ColorIndexed = 8,
    ColorGray = 16,
};

enum { FormatIdPcx = 5 };

enum {
    PropertyXResolution = 14001,
    PropertyYResolution = 14002,
};

typedef struct HostStream HostStream;

// The host's stream: three operations, each taking the stream record itself first. The host may
// place its own state after them; the plug-in uses nothing else and never closes the stream.
typedef int32_t(QIV_CALL* HostStreamRead)(HostStream* stream, void* buf, int32_t count);
typedef int32_t(QIV_CALL* HostStreamWrite)(HostStream* stream, const void* buf, int32_t count);
// origin: 0 = from the start, 2 = from the end. The plug-in never relies on the result.
typedef int32_t(QIV_CALL* HostStreamSeek)(HostStream* stream, int32_t offset, int32_t origin);

struct HostStream {
    HostStreamRead read;
    HostStreamWrite write;
    HostStreamSeek seek;
};

enum {
    SeekFromStart = 0,
    SeekFromEnd = 2,
};

typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t zero;
} PaletteEntry;

enum { PaletteCapacity = 256 };

typedef struct ImageInfo {
    uint32_t structSize;  // 1088
    uint32_t formatId;    // 5
    uint32_t host8, host12, host16;
    uint32_t colorType;
    uint32_t bitDepth;
    uint32_t host28;
    uint32_t hasPalette;
    uint32_t paletteCount;
    uint32_t paletteWord;
    PaletteEntry palette[PaletteCapacity];
    uint32_t width;
    uint32_t height;
    uint32_t host1076, host1080, host1084;
} ImageInfo;

// The reader writes only some of these fields; the rest keep what the host put there. The host's
// record must reach at least to the end of the u16 at offset 1084.
typedef struct ImageDesc {
    uint32_t structSize;  // 1604, written rather than read
    uint32_t host4;       // 1
    uint32_t host8;       // 1
    uint32_t host12;      // 0
    uint32_t hasPalette;
    uint32_t paletteCount;  // written only with a palette
    uint32_t host24;        // not written
    PaletteEntry palette[PaletteCapacity];
    uint32_t host1052;  // 0
    uint32_t host1056;  // 0
    uint32_t width;
    uint32_t height;
    uint32_t lineBytes;  // one encoded scanline, all planes together
    uint32_t host1072;   // 1
    uint32_t host1076;   // 1
    uint32_t host1080;   // 255
    uint16_t host1084;   // 0
    uint8_t hostRest[1604 - 1086];
} ImageDesc;

// The host's description of an image to be written; at least 1064 bytes.
typedef struct SourceDesc {
    uint32_t host0, host4, host8;
    uint32_t colorType;
    uint32_t bitsPerPixel;
    uint32_t hasPalette;
    uint32_t paletteCount;
    uint32_t paletteWord;
    PaletteEntry palette[PaletteCapacity];
    uint32_t width;
    uint32_t height;
} SourceDesc;

// The writer's answer; at least 32 bytes.
typedef struct WriteLayout {
    uint32_t host0;                   // not written
    uint32_t host4, host8, host12;    // 0
    uint32_t host16, host20, host24;  // 1
    uint32_t lineBytes;
} WriteLayout;

typedef struct WriteFormat {
    uint32_t colorType;
    uint32_t bitDepth;
} WriteFormat;

// Called once per property by EnumProperties; the result is ignored.
typedef int32_t(QIV_CALL* PropertyCallback)(uint32_t id, uint32_t size, uint32_t* value, void* user);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(PaletteEntry) == 4);

static_assert(offsetof(ImageInfo, structSize) == 0);
static_assert(offsetof(ImageInfo, formatId) == 4);
static_assert(offsetof(ImageInfo, host8) == 8);
static_assert(offsetof(ImageInfo, colorType) == 20);
static_assert(offsetof(ImageInfo, bitDepth) == 24);
static_assert(offsetof(ImageInfo, host28) == 28);
static_assert(offsetof(ImageInfo, hasPalette) == 32);
static_assert(offsetof(ImageInfo, paletteCount) == 36);
static_assert(offsetof(ImageInfo, paletteWord) == 40);
static_assert(offsetof(ImageInfo, palette) == 44);
static_assert(offsetof(ImageInfo, width) == 1068);
static_assert(offsetof(ImageInfo, height) == 1072);
static_assert(offsetof(ImageInfo, host1076) == 1076);
static_assert(sizeof(ImageInfo) == 1088);

static_assert(offsetof(ImageDesc, structSize) == 0);
static_assert(offsetof(ImageDesc, host4) == 4);
static_assert(offsetof(ImageDesc, host8) == 8);
static_assert(offsetof(ImageDesc, host12) == 12);
static_assert(offsetof(ImageDesc, hasPalette) == 16);
static_assert(offsetof(ImageDesc, paletteCount) == 20);
static_assert(offsetof(ImageDesc, host24) == 24);
static_assert(offsetof(ImageDesc, palette) == 28);
static_assert(offsetof(ImageDesc, host1052) == 1052);
static_assert(offsetof(ImageDesc, host1056) == 1056);
static_assert(offsetof(ImageDesc, width) == 1060);
static_assert(offsetof(ImageDesc, height) == 1064);
static_assert(offsetof(ImageDesc, lineBytes) == 1068);
static_assert(offsetof(ImageDesc, host1072) == 1072);
static_assert(offsetof(ImageDesc, host1076) == 1076);
static_assert(offsetof(ImageDesc, host1080) == 1080);
static_assert(offsetof(ImageDesc, host1084) == 1084);
static_assert(offsetof(ImageDesc, hostRest) == 1086);
static_assert(sizeof(ImageDesc) == 1604);

static_assert(offsetof(SourceDesc, colorType) == 12);
static_assert(offsetof(SourceDesc, bitsPerPixel) == 16);
static_assert(offsetof(SourceDesc, hasPalette) == 20);
static_assert(offsetof(SourceDesc, paletteCount) == 24);
static_assert(offsetof(SourceDesc, paletteWord) == 28);
static_assert(offsetof(SourceDesc, palette) == 32);
static_assert(offsetof(SourceDesc, width) == 1056);
static_assert(offsetof(SourceDesc, height) == 1060);
static_assert(sizeof(SourceDesc) == 1064);

static_assert(offsetof(WriteLayout, host4) == 4);
static_assert(offsetof(WriteLayout, host16) == 16);
static_assert(offsetof(WriteLayout, lineBytes) == 28);
static_assert(sizeof(WriteLayout) == 32);

static_assert(sizeof(WriteFormat) == 8);

static_assert(offsetof(HostStream, read) == 0);
static_assert(offsetof(HostStream, write) == sizeof(void*));
static_assert(offsetof(HostStream, seek) == 2 * sizeof(void*));
#endif
