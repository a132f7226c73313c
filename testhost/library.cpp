// Loading the platform library and the plug-in, in that order, as a host does.
#include <cstdio>
#include <cstdlib>

#include "testhost/testhost.h"

#include "instance/instance.h"
#include "pcx/kernels.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace testhost {
namespace {

#if defined(_WIN32)
constexpr const char* kPlatformFileName = "qivPltfm.dll";

// The first call counts UTF-16 units including the terminator, the second writes them: "a.dll"
// gives n = 6, a string of 5 and a final zero that lands on the string's own terminator. An empty
// path gives n = 1, a failed call 0; both return an empty string.
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

// The flag starts the search for the module's own dependencies in the folder of path instead of
// the executable's folder.
void* openModule(const std::string& path, bool) {
    return reinterpret_cast<void*>(
        LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
void closeModule(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
std::string lastLoadError() { return "error " + std::to_string(GetLastError()); }
#else
constexpr const char* kPlatformFileName = "libqivPltfm.so";

// RTLD_NOW makes an import that cannot be resolved fail here, where the caller can report it, and
// not at its first call.
void* openModule(const std::string& path, bool global) {
    return dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
}
void closeModule(void* handle) { dlclose(handle); }
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
// dlerror clears its message as it returns it and gives null when there is none, so call this
// once, right after the failure.
std::string lastLoadError() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}
#endif

// "/opt/p/x.fll" gives "/opt/p" and a bare "x.fll" gives ".". The dot matters to load: dlopen
// searches the system's library folders for a name without a slash.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

template <class Fn>
Fn as(void* p) {
    return reinterpret_cast<Fn>(p);
}

// The plug-in's own GetPlugStruct and the table its new instances take instead of their own
// choice. One per process: a host loads one plug-in to override at a time.
GetPlugStructFn gRealGetPlugStruct = nullptr;
// No lock guards these two, so useKernels must not run while another thread creates instances.
const pcx::Kernels* gKernels = nullptr;

// Swaps the table before the caller sees the instance. The instance keeps only the pointer, so the
// table must outlive it.
PlugStruct* QIV_CALL getPlugStructWithKernels(HostStream* stream, uint32_t mode, uint32_t formatId) {
    PlugStruct* inst = gRealGetPlugStruct(stream, mode, formatId);
    if (inst && gKernels) inst->kernels = gKernels;
    return inst;
}

}  // namespace

// A table this processor cannot run gives null just as an unknown name does.
const pcx::Kernels* kernelsNamed(const std::string& name) {
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    for (size_t k = 0; k < n; k++)
        if (name == tables[k]->name) return tables[k];
    return nullptr;
}

void Library::useKernels(const pcx::Kernels* table) {
    // Saves the real export only while the wrapper is not installed. Otherwise a second call, say
    // table A and then B, would save the wrapper as the real function and it would call itself
    // without end.
    if (getPlugStruct != &getPlugStructWithKernels) gRealGetPlugStruct = getPlugStruct;
    gKernels = table;
    getPlugStruct = table ? &getPlugStructWithKernels : gRealGetPlugStruct;
}

// gKernels is shared by the whole process, so this object's own pointer decides whether the
// override applies to it.
const pcx::Kernels* Library::kernels() const { return getPlugStruct == &getPlugStructWithKernels ? gKernels : nullptr; }

const char* kernelsOf(const PlugStruct* instance) { return instance->kernels->name; }

std::unique_ptr<Library> Library::load(const std::string& pluginPath, const std::string& platformPath,
                                       std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<Library> {
        if (error) *error = what;
        return nullptr;
    };
    std::string platform = platformPath.empty() ? folderOf(pluginPath) + "/" + kPlatformFileName : platformPath;
    // The constructor is private, out of reach of make_unique. From here each early return
    // destroys lib, which unloads whatever was already opened.
    std::unique_ptr<Library> lib(new Library());
    lib->platformHandle_ = openModule(platform, true);
    if (!lib->platformHandle_) return fail("cannot load platform library " + platform + ": " + lastLoadError());
    lib->pluginHandle_ = openModule(pluginPath, false);
    if (!lib->pluginHandle_) return fail("cannot load plug-in " + pluginPath + ": " + lastLoadError());
    lib->getPlugInfo = as<GetPlugInfoFn>(findSymbol(lib->pluginHandle_, "GetPlugInfo"));
    lib->getPlugStruct = as<GetPlugStructFn>(findSymbol(lib->pluginHandle_, "GetPlugStruct"));
    if (!lib->getPlugInfo) return fail("plug-in " + pluginPath + " does not export GetPlugInfo");
    if (!lib->getPlugStruct) return fail("plug-in " + pluginPath + " does not export GetPlugStruct");
    // Must follow the lookup of GetPlugStruct, which useKernels saves. An empty variable counts as
    // unset; an unusable name fails the load, so a run cannot silently use another table.
    if (const char* name = std::getenv("QIVPCX_KERNELS"); name && *name) {
        const pcx::Kernels* table = kernelsNamed(name);
        if (!table) return fail(std::string("QIVPCX_KERNELS names no table this processor runs: ") + name);
        lib->useKernels(table);
    }
    // These may stay null without failing the load; callers check before use, as heapStats does.
    lib->stats = as<QivTestStatsFn>(findSymbol(lib->platformHandle_, "qivTestStats"));
    lib->resetStats = as<QivTestResetStatsFn>(findSymbol(lib->platformHandle_, "qivTestResetStats"));
    lib->failAlloc = as<QivTestFailFn>(findSymbol(lib->platformHandle_, "qivTestFailAlloc"));
    lib->failLock = as<QivTestFailFn>(findSymbol(lib->platformHandle_, "qivTestFailLock"));
    return lib;
}

Library::~Library() {
    // The plug-in goes first because its imports point into the platform library. Either handle is
    // null after a partial load.
    if (pluginHandle_) closeModule(pluginHandle_);
    if (platformHandle_) closeModule(platformHandle_);
}

// All zeros when the platform library has no counters, so check stats before relying on a zero.
QivHeapStats Library::heapStats() const {
    QivHeapStats s{};
    if (stats) stats(&s);
    return s;
}

void* Library::symbol(const char* name) const { return findSymbol(pluginHandle_, name); }

// MAKEINTRESOURCEA puts the ordinal in the low 16 bits of the name pointer, which is how
// GetProcAddress tells it from a string.
void* Library::symbolByOrdinal(unsigned ordinal) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(
        GetProcAddress(reinterpret_cast<HMODULE>(pluginHandle_), MAKEINTRESOURCEA(ordinal)));
#else
    (void)ordinal;
    return nullptr;
#endif
}

}  // namespace testhost
