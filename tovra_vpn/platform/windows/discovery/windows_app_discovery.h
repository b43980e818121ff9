#pragma once

#include "tovra_vpn/platform/windows/discovery/resolved_windows_app.h"
#include "tovra_vpn/platform/windows/discovery/windows_running_app.h"
#include "tovra_vpn/platform/windows/win32/app_discovery.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// What the listing asks of the system; the Win32 library by default, a
// table in tests.
struct WindowsAppProbe {
    std::function<std::vector<std::uint32_t>()> visibleAppPids = win32::visibleAppPids;
    std::function<std::optional<std::string>(std::uint32_t)> processImagePath = win32::processImagePath;
    std::function<std::optional<win32::IconBitmap>(const std::string&)> exeIcon = win32::exeIcon;
};

// The running windowed applications, one per executable (the first window's
// process wins), shell programs left out, sorted by label without regard to
// case, each with its icon. Never fails: an error gives an empty list.
QCoro::Task<std::vector<WindowsRunningApp>> listRunningWindowsApps(WindowsAppProbe probe = {});

// The executable's shell icon as PNG; nothing when there is none or on failure.
QCoro::Task<std::optional<QByteArray>> extractWindowsExeIconPng(QString path, WindowsAppProbe probe = {});

// A picked launcher "update.exe" stands for the newest app-<version> folder's
// program beside it; any other file stands for itself.
ResolvedWindowsApp resolveWindowsApp(const QString& path);

// "notepad.exe" -> "Notepad"; a bare ".exe" stays as it is.
QString _labelFromExe(const QString& fileName);

// Newer first: runs of digits compared as numbers, then the longer wins.
// Negative when `a` is older than `b`, 0 when equal, positive when newer.
int _compareVersion(const QString& a, const QString& b);

// BGRA pixels (rows of exactly 4 * width bytes) as PNG with their alpha;
// nothing when the size does not fit the pixels or the encoder fails.
std::optional<QByteArray> _encodePng(const std::vector<std::uint8_t>& bgra, int width, int height);

// Executables that are part of the Windows shell, in lower case.
bool isExcludedShellExe(const QString& exeName);

}  // namespace tovra
