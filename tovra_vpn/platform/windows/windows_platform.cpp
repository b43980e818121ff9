/*
 * Builds the Windows platform from the running process's folders, the native library found there
 * and a default PortRange.
 */
#include "tovra_vpn/platform/windows/windows_platform.h"

namespace tovra {

std::unique_ptr<WindowsPlatform> makeWindowsPlatform() {
    WinPaths paths(WinPaths::thisProcess());
    TovraDll native(paths.nativeLibrary());
    return std::make_unique<WindowsPlatform>(WindowsPlatform{std::move(paths), std::move(native), PortRange{}});
}

}  // namespace tovra
