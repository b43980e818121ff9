#pragma once

// What the Win32 suites share under wine: text to UTF-16, the running user's
// SID, the suite's folder and a file read whole.

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovra::win32::test {

inline std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    out.resize(out.size() - 1);
    return out;
}

inline std::string currentSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size));
    CloseHandle(token);
    char* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
    std::string sid = text ? text : "";
    LocalFree(text);
    return sid;
}

// The folder of the running test program.
inline std::wstring suiteFolder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    const std::wstring exe(path, size);
    return exe.substr(0, exe.find_last_of(L"\\/"));
}

// The whole file, or nothing when it cannot be opened.
inline std::optional<std::string> readWhole(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
}

}  // namespace tovra::win32::test
