/*
 * Asks the Win32 API for both paths into local buffers and hands them on as UTF-8.
 */
#include "system_paths.h"

#include "utf16_text.h"

#include <iterator>
#include <vector>

namespace tovra::win32 {

std::optional<std::string> systemDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // With too small a buffer the call returns the size needed, not 0.
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return toUtf8(buffer, static_cast<int>(length));
}

std::optional<std::string> executablePath() {
    // Long paths exceed MAX_PATH; 32767 characters is the limit of any path.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A cut path is reported as the full buffer size, here 32768.
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    return toUtf8(buffer.data(), static_cast<int>(length));
}

}  // namespace tovra::win32
