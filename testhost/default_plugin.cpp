// The plug-in the tests and benchmarks load: the one this build made, unless $QIVPCX_PLUGIN says
// otherwise. A file of its own, with the build's path compiled into it alone, so that a program
// that never asks for it (pcxtool) carries no path of the build folder.
#include <cstdio>
#include <cstdlib>

#include "testhost/testhost.h"

#ifndef QIVPCX_DEFAULT_PLUGIN
#  define QIVPCX_DEFAULT_PLUGIN "qivPcx.fll"
#endif

namespace testhost {

std::string defaultPluginPath() {
    const char* env = std::getenv("QIVPCX_PLUGIN");
    return env && *env ? std::string(env) : std::string(QIVPCX_DEFAULT_PLUGIN);
}

Library& sharedLibrary() {
    static std::unique_ptr<Library> lib = [] {
        std::string error;
        auto loaded = Library::load(defaultPluginPath(), "", &error);
        if (!loaded) {
            std::fprintf(stderr, "test host: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *lib;
}

}  // namespace testhost
