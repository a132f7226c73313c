#include "tool/spng_library.h"

#include <dlfcn.h>

#include <string>

#include "tool/picture.h"

namespace pcxtool {
namespace {

// The name the library's Debian package installs it under (its soname).
constexpr const char* kSpngFile = "libspng.so.0";
constexpr const char* kZlibFile = "libz.so.1";

std::string loaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

SpngLibrary openSpng() {
    // Never closed: the process keeps it until it ends.
    void* handle = ::dlopen(kSpngFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw ToolError("PNG needs libspng, which could not be loaded: " + loaderError());
    SpngLibrary lib{};
#define PCXTOOL_SPNG_LOOKUP(name)                                                                         \
    lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, "spng_" #name));                      \
    if (lib.name == nullptr) throw ToolError("libspng lacks spng_" #name ": " + loaderError());
    PCXTOOL_SPNG_FUNCTIONS(PCXTOOL_SPNG_LOOKUP)
#undef PCXTOOL_SPNG_LOOKUP
    return lib;
}

ZlibLibrary openZlib() {
    libspng();  // which maps zlib: opened again, it is the same library
    void* handle = ::dlopen(kZlibFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw ToolError("PNG needs zlib, which could not be loaded: " + loaderError());
    ZlibLibrary lib{};
#define PCXTOOL_ZLIB_LOOKUP(name)                                                                         \
    lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, #name));                              \
    if (lib.name == nullptr) throw ToolError("zlib lacks " #name ": " + loaderError());
    PCXTOOL_ZLIB_LOOKUP(inflateInit_)
    PCXTOOL_ZLIB_LOOKUP(inflate)
    PCXTOOL_ZLIB_LOOKUP(inflateEnd)
#undef PCXTOOL_ZLIB_LOOKUP
    return lib;
}

}  // namespace

const ZlibLibrary& libz() {
    static const ZlibLibrary lib = openZlib();
    return lib;
}

const SpngLibrary& libspng() {
    // A failed open throws out of the initialisation, so the next call tries again.
    static const SpngLibrary lib = openSpng();
    return lib;
}

}  // namespace pcxtool
