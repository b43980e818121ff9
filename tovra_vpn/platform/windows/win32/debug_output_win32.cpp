#include "debug_output.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tovra::win32 {

void writeDebugOutput(const std::string& text) noexcept {
    try {
        // Without MB_ERR_INVALID_CHARS broken bytes become U+FFFD instead of failing.
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        if (length <= 0) return;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
        OutputDebugStringW(wide.c_str());
    } catch (...) {
        // Out of memory: the entry still goes to the other logs.
    }
}

}  // namespace tovra::win32
