#pragma once

// Where the libraries that the client's own libraries need are looked for.
// The client runs with administrator rights; the current folder and the
// folders of PATH (one of which, WindowsApps, is the user's by default) are
// places any program of the user can write, so no dependency comes from them.

#include <string>

namespace tovra::system_support {

// From now on, for the whole process: libraries loaded by name, and the
// dependencies of libraries loaded by path, come from the program's folder,
// the system folder and folders added by AddDllDirectory only (Windows);
// false when the system refuses. Does nothing elsewhere (true). Called
// first thing in main.
bool restrictLibrarySearch();

// Opens the library at `path` (absolute, UTF-8), its dependencies taken only
// from its own folder and the folders above (LoadLibraryExW with
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS; dlopen
// elsewhere). The handle; null and why in `error` (the system's own text) on
// failure.
void* openModule(const std::string& path, std::string& error);

// The export `name` of an opened module, or null.
void* moduleSymbol(void* module, const char* name);

// Unloads a module that openModule opened; null is ignored.
void closeModule(void* module);

}  // namespace tovra::system_support
