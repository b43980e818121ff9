#pragma once

// Finding the applications that show a window, their image paths and their
// shell icons. Qt-free. On Windows the Win32 API; elsewhere a counterpart
// that finds nothing (this machine has no such windows).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::win32 {

// Process ids of the visible, unowned, titled top-level windows that are no
// tool windows, in window order, each once, without our own process.
// Throws std::runtime_error when the windows cannot be enumerated.
std::vector<std::uint32_t> visibleAppPids();

// The process's image path (UTF-8), or nothing when the process cannot be
// opened or its image name read (an elevated process, one that ended).
std::optional<std::string> processImagePath(std::uint32_t pid);

// 32-bit pixels, rows top-down, bytes blue, green, red, alpha.
struct IconBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// The executable's large shell icon with its transparency (from the mask
// when the icon has no alpha of its own). Nothing when there is no icon or a
// system call gives nothing; throws std::runtime_error for a path that is
// not UTF-8.
std::optional<IconBitmap> exeIcon(const std::string& path);

}  // namespace tovra::win32
