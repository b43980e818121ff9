#pragma once

#include "tovra_vpn/platform/windows/port_range.h"
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/win_paths.h"

#include <memory>

namespace tovra {

// The Windows layer's objects that live as long as the client: its folders,
// its native support library and the loopback ports its tunnels take.
// Start-up makes them once and hands them to the services that need them;
// tests make their own.
struct WindowsPlatform {
    WinPaths paths;
    TovraDll native;
    PortRange ports;
};

// The production objects: the running executable's folders and the native
// library beside it. Throws std::runtime_error when the executable's folder
// cannot be found.
std::unique_ptr<WindowsPlatform> makeWindowsPlatform();

}  // namespace tovra
