/*
 * Answers the path questions on POSIX systems: there is no system folder to name, and the
 * executable comes from Linux's /proc link.
 */
#include "system_paths.h"

#include <unistd.h>

#include <vector>

namespace tovra::win32 {

std::optional<std::string> systemDirectory() { return std::nullopt; }

std::optional<std::string> executablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts silently, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace tovra::win32
