/*
 * Converts text in two passes: the first call measures, the second fills a string of that size.
 * Towards UTF-16 malformed input throws; towards UTF-8 a failed or empty conversion gives an empty
 * string.
 */
#pragma once

// UTF-8 <-> UTF-16 for the Win32 calls of the client's support code.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

namespace tovra::win32 {

// Throws std::runtime_error for text that is not UTF-8.
inline std::wstring toWide(const std::string& text) {
    // With -1 the terminator is counted, so even empty text gives 1 and 0 can only mean failure.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (length <= 0) throw std::runtime_error("the path is not valid UTF-8");
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), length);
    out.resize(out.size() - 1);
    return out;
}

// With an explicit length no terminator is counted, so nothing is trimmed; -1 would leave one in
// the result.
inline std::string toUtf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

inline std::string toUtf8(const std::wstring& text) { return toUtf8(text.c_str(), static_cast<int>(text.size())); }

}  // namespace tovra::win32
