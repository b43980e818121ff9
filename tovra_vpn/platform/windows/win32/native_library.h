#pragma once

// Opening a shared library by absolute path and finding its exports: the one
// place where the binding differs between Windows (LoadLibraryExW) and this
// machine (dlopen), through the system support's one loader. Qt-free, so
// the Windows suite under wine loads the real DLL through the very same code.

#include "library_search.h"

#include <string>

namespace tovra {

class NativeLibrary {
public:
    NativeLibrary() = default;
    ~NativeLibrary() { close(); }
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // `path` is UTF-8. On failure returns false and leaves the reason (the
    // system's own text) in error().
    bool open(const std::string& path) {
        close();
        _handle = system_support::openModule(path, _error);
        return _handle != nullptr;
    }

    bool isOpen() const { return _handle != nullptr; }
    const std::string& error() const { return _error; }

    // The export's address, or null.
    void* symbol(const char* name) const { return system_support::moduleSymbol(_handle, name); }

    void close() {
        system_support::closeModule(_handle);
        _handle = nullptr;
    }

private:
    void* _handle = nullptr;
    std::string _error;
};

}  // namespace tovra
