#pragma once

#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

namespace tovra {

// What the pickers ask of the system about an executable (its icon); the
// Win32 library by default, a table in tests and screenshots.
inline const Provider<WindowsAppProbe> windowsAppProbeProvider("windowsAppProbeProvider",
                                                               [](Ref&) { return WindowsAppProbe{}; });

}  // namespace tovra
