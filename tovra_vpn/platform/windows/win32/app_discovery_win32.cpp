/*
 * Lists the processes behind application windows and turns a process id into an image path and an
 * executable's path into icon pixels. Window handles are gathered first and filtered afterwards,
 * so the enumeration callback stays trivial. For an icon, the shell supplies a handle, GDI copies
 * its colour bitmap into memory, and the mask is consulted only when the colour has no alpha. The
 * three entry points share no state.
 */
#include "app_discovery.h"

#include "icon_pixels.h"
#include "utf16_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

namespace tovra::win32 {

namespace {

// Returning TRUE keeps EnumWindows going; `into` carries the address of the caller's vector.
BOOL CALLBACK collectWindow(HWND window, LPARAM into) {
    reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
    return TRUE;
}

// The bitmap's pixels as 32-bit BGRA, rows top-down; nothing on failure.
std::optional<std::vector<std::uint8_t>> readBitmapBgra(HBITMAP bitmap, int width, int height) {
    HDC screen = GetDC(nullptr);
    if (!screen) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // 32-bit rows need no padding, so a 32 by 32 bitmap takes exactly 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines == 0) return std::nullopt;
    return pixels;
}

// Colour and mask bitmaps of the icon, released on every path.
struct IconBitmaps {
    HBITMAP colour = nullptr;
    HBITMAP mask = nullptr;
    ~IconBitmaps() {
        if (colour) DeleteObject(colour);
        if (mask) DeleteObject(mask);
    }
};

std::optional<IconBitmap> iconPixels(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return std::nullopt;
    // GetIconInfo hands over copies of both bitmaps that the caller must delete, so they get an
    // owner before the first early return.
    IconBitmaps bitmaps{info.hbmColor, info.hbmMask};
    if (!bitmaps.colour) return std::nullopt;  // a monochrome icon
    BITMAP shape{};
    if (GetObjectW(bitmaps.colour, sizeof shape, &shape) == 0) return std::nullopt;
    // Checked before the pixel buffers are allocated, which bounds their size.
    if (!iconSizeAccepted(shape.bmWidth, shape.bmHeight)) return std::nullopt;
    auto colour = readBitmapBgra(bitmaps.colour, shape.bmWidth, shape.bmHeight);
    if (!colour) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> mask;
    bool noAlpha = true;
    // Stops at the first non-zero alpha byte; one is enough to make the mask unnecessary.
    for (size_t p = 3; p < colour->size() && noAlpha; p += 4) noAlpha = (*colour)[p] == 0;
    // Read at 32 bits, a set mask bit becomes white and a clear one black, which is why testing
    // one byte per pixel is enough later.
    if (noAlpha && bitmaps.mask) mask = readBitmapBgra(bitmaps.mask, shape.bmWidth, shape.bmHeight);
    applyMaskAlpha(*colour, mask ? &*mask : nullptr, shape.bmWidth, shape.bmHeight);
    return IconBitmap{shape.bmWidth, shape.bmHeight, std::move(*colour)};
}

}  // namespace

std::vector<std::uint32_t> visibleAppPids() {
    std::vector<HWND> windows;
    if (!EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows)))
        throw std::runtime_error("EnumWindows failed: error " + std::to_string(GetLastError()));
    const DWORD own = GetCurrentProcessId();
    std::vector<std::uint32_t> pids;
    for (HWND window : windows) {
        if (!IsWindowVisible(window)) continue;
        if (GetWindow(window, GW_OWNER) != nullptr) continue;
        if (GetWindowTextLengthW(window) == 0) continue;
        if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) continue;
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // The id stays 0 when the window vanished after it was enumerated.
        if (pid == 0 || pid == own) continue;
        // A linear search keeps the window order, which a set would lose.
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    return pids;
}

std::optional<std::string> processImagePath(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    std::vector<wchar_t> buffer(1024, L'\0');
    // In: the capacity in characters; out: the length without the terminator. A path that does not
    // fit makes the call fail.
    DWORD size = static_cast<DWORD>(buffer.size());
    const BOOL read = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    CloseHandle(process);
    if (!read) return std::nullopt;
    return toUtf8(buffer.data(), static_cast<int>(size));
}

std::optional<IconBitmap> exeIcon(const std::string& path) {
    const std::wstring widePath = toWide(path);
    SHFILEINFOW info{};
    if (SHGetFileInfoW(widePath.c_str(), 0, &info, sizeof info, SHGFI_ICON) == 0 || !info.hIcon) return std::nullopt;
    // The shell gives the icon to the caller; it is destroyed only after iconPixels has copied
    // what it needs.
    struct IconRelease {
        HICON icon;
        ~IconRelease() { DestroyIcon(icon); }
    } release{info.hIcon};
    return iconPixels(info.hIcon);
}

}  // namespace tovra::win32
