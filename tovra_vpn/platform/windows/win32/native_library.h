#pragma once

// Opening a shared library by absolute path and finding its exports: the one
// place where the binding differs between Windows (LoadLibraryExW) and this
// machine (dlopen). Header-only and Qt-free, so the Windows suite under wine
// loads the real DLL through the very same code.

#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovra {

class NativeLibrary {
public:
    NativeLibrary() = default;
    ~NativeLibrary() { close(); }
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // `path` is UTF-8. On failure returns false and leaves the reason in error().
    bool open(const std::string& path) {
        close();
#ifdef _WIN32
        std::wstring wide;
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
        if (length <= 0) {
            _error = "the path is not valid UTF-8";
            return false;
        }
        wide.assign(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
        // The loader searches the library's own folder only in a path with
        // backslashes; the client's path has a "/" after lib_win.
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
        // Its own dependencies only from its folder and the system folder.
        _handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!_handle) _error = "error " + std::to_string(GetLastError());
#else
        _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!_handle) {
            const char* why = dlerror();
            _error = why ? why : "unknown error";
        }
#endif
        return _handle != nullptr;
    }

    bool isOpen() const { return _handle != nullptr; }
    const std::string& error() const { return _error; }

    // The export's address, or null.
    void* symbol(const char* name) const {
        if (!_handle) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(_handle, name));
#else
        return dlsym(_handle, name);
#endif
    }

    void close() {
        if (!_handle) return;
#ifdef _WIN32
        FreeLibrary(_handle);
#else
        dlclose(_handle);
#endif
        _handle = nullptr;
    }

private:
#ifdef _WIN32
    HMODULE _handle = nullptr;
#else
    void* _handle = nullptr;
#endif
    std::string _error;
};

}  // namespace tovra
