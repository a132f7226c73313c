#include "tool/formats/spng_library.h"

#include <dlfcn.h>

#include <string>

#include "tool/formats/picture.h"

namespace pcxtool {
namespace {

// The name the library's Debian package installs it under (its soname).
constexpr const char* kSpngFile = "libspng.so.0";

std::string loaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

// The function `name` of the library open at handle, as type F; ToolError naming the library when
// it has none.
template <class F>
F functionOf(void* handle, const char* name, const char* library) {
    void* f = ::dlsym(handle, name);
    if (f == nullptr) throw ToolError(std::string(library) + " lacks " + name + ": " + loaderError());
    return reinterpret_cast<F>(f);
}

SpngLibrary openSpng() {
    // Never closed: the process keeps it until it ends.
    void* handle = ::dlopen(kSpngFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw ToolError("PNG needs libspng, which could not be loaded: " + loaderError());
    SpngLibrary lib{};
#define PCXTOOL_SPNG_LOOKUP(name) lib.name = functionOf<decltype(lib.name)>(handle, "spng_" #name, "libspng");
    PCXTOOL_SPNG_FUNCTIONS(PCXTOOL_SPNG_LOOKUP)
#undef PCXTOOL_SPNG_LOOKUP
    return lib;
}

}  // namespace

const SpngLibrary& libspng() {
    // A failed open throws out of the initialisation, so the next call tries again.
    static const SpngLibrary lib = openSpng();
    return lib;
}

}  // namespace pcxtool
