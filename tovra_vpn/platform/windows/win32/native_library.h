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
            error_ = "the path is not valid UTF-8";
            return false;
        }
        wide.assign(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
        // Its own dependencies only from its folder and the system folder.
        handle_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!handle_) error_ = "error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            error_ = why ? why : "unknown error";
        }
#endif
        return handle_ != nullptr;
    }

    bool isOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The export's address, or null.
    void* symbol(const char* name) const {
        if (!handle_) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }

    void close() {
        if (!handle_) return;
#ifdef _WIN32
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
    }

private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

}  // namespace tovra
