/*
 * Loads libraries through the Win32 loader with a narrowed set of dependency folders. openModule
 * turns the UTF-8 path into UTF-16 with backslashes before loading; a failure returns null and
 * fills the error text, while success leaves that text untouched.
 */
#include "library_search.h"

#include "system_error_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tovra::system_support {

bool restrictLibrarySearch() { return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0; }

void* openModule(const std::string& path, std::string& error) {
    // With -1 as input length the count includes the terminating null: "C:/a.dll" gives 9, and the
    // resize below brings the string back to 8. Invalid UTF-8 gives 0.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        error = "the path is not valid UTF-8";
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a path with backslashes.
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    HMODULE module =
        LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        // Read at once, since a later system call could replace the thread's last error.
        const DWORD code = GetLastError();
        error = systemErrorText(code) + " (error " + std::to_string(code) + ")";
    }
    return module;
}

void* moduleSymbol(void* module, const char* name) {
    return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

void closeModule(void* module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace tovra::system_support
