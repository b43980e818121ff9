/*
 * Opens, queries and closes shared libraries through dlopen and its companions, while restricting
 * the search is a no-op that reports success.
 */
#include "library_search.h"

#include <dlfcn.h>

namespace tovra::system_support {

bool restrictLibrarySearch() { return true; }

void* openModule(const std::string& path, std::string& error) {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
    // call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = why ? why : "unknown error";
    }
    return module;
}

void* moduleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void closeModule(void* module) {
    if (module) dlclose(module);
}

}  // namespace tovra::system_support
