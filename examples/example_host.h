/* What both example hosts share: loading the platform library and the plug-in the way a host
 * does, a HostStream over a stdio FILE*, and the CRC-32 they print of the pixels.
 *
 * Loading order matters: the plug-in imports seven functions from the platform library, so the
 * host loads its own platform library first, by path and with RTLD_GLOBAL, and the plug-in's
 * reference to libqivPltfm.so then binds to the library already loaded.
 *
 * Built as C11 against the installed headers only (include/qivPcx on the include path); each
 * example defines _POSIX_C_SOURCE before including it, for dlopen. */
#pragma once

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "host/platform.h"
#include "plugin/plugin.h"

typedef struct LoadedPlugin {
    void* platform;
    void* plugin;
    GetPlugInfoFn getPlugInfo;
    GetPlugStructFn getPlugStruct;
} LoadedPlugin;

/* ISO C has no conversion from an object pointer to a function pointer; POSIX guarantees that
 * what dlsym returns for a function can be used as one, so its bytes are copied. */
static inline int findFunction(void* module, const char* name, void* function, size_t functionSize) {
    void* symbol = dlsym(module, name);
    if (symbol == NULL || functionSize != sizeof symbol) return 0;
    memcpy(function, &symbol, functionSize);
    return 1;
}

static inline void unloadPlugin(LoadedPlugin* loaded) {
    if (loaded->plugin != NULL) dlclose(loaded->plugin);
    if (loaded->platform != NULL) dlclose(loaded->platform);
    memset(loaded, 0, sizeof *loaded);
}

/* 1 with both exports resolved; 0 after saying on stderr what failed. */
static inline int loadPlugin(const char* platformPath, const char* pluginPath, LoadedPlugin* loaded) {
    memset(loaded, 0, sizeof *loaded);
    loaded->platform = dlopen(platformPath, RTLD_NOW | RTLD_GLOBAL);
    if (loaded->platform == NULL) {
        fprintf(stderr, "cannot load the platform library %s: %s\n", platformPath, dlerror());
        return 0;
    }
    loaded->plugin = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
    if (loaded->plugin == NULL) {
        fprintf(stderr, "cannot load the plug-in %s: %s\n", pluginPath, dlerror());
        unloadPlugin(loaded);
        return 0;
    }
    if (!findFunction(loaded->plugin, "GetPlugInfo", &loaded->getPlugInfo, sizeof loaded->getPlugInfo) ||
        !findFunction(loaded->plugin, "GetPlugStruct", &loaded->getPlugStruct, sizeof loaded->getPlugStruct)) {
        fprintf(stderr, "%s does not export GetPlugInfo and GetPlugStruct\n", pluginPath);
        unloadPlugin(loaded);
        return 0;
    }
    return 1;
}

/* The host's stream: the three operations first, as the plug-in expects, then the host's own
 * state. The plug-in does not look at what write returns, so the stream remembers a failure. */
typedef struct FileStream {
    HostStream ops;
    FILE* file;
    int failed;
} FileStream;

static inline int32_t QIV_CALL fileRead(HostStream* stream, void* buf, int32_t count) {
    FileStream* s = (FileStream*)stream;
    if (count <= 0) return 0;
    size_t got = fread(buf, 1, (size_t)count, s->file);
    if (got < (size_t)count && ferror(s->file)) s->failed = 1;
    return (int32_t)got;
}

static inline int32_t QIV_CALL fileWrite(HostStream* stream, const void* buf, int32_t count) {
    FileStream* s = (FileStream*)stream;
    if (count <= 0) return 0;
    size_t put = fwrite(buf, 1, (size_t)count, s->file);
    if (put < (size_t)count) s->failed = 1;
    return (int32_t)put;
}

/* The new position, or -1. */
static inline int32_t QIV_CALL fileSeek(HostStream* stream, int32_t offset, int32_t origin) {
    FileStream* s = (FileStream*)stream;
    if (fseek(s->file, offset, origin == SeekFromEnd ? SEEK_END : SEEK_SET) != 0) return -1;
    long position = ftell(s->file);
    return position >= 0 && position <= INT32_MAX ? (int32_t)position : -1;
}

static inline void initFileStream(FileStream* s, FILE* file) {
    s->ops.read = fileRead;
    s->ops.write = fileWrite;
    s->ops.seek = fileSeek;
    s->file = file;
    s->failed = 0;
}

/* CRC-32 as zlib and PNG compute it; start with 0, feed the bytes in order. */
static inline uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
    crc = ~crc;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
