#pragma once

// Builds the Windows service: whoever includes this links tovra_platform_windows.

#include "entities/connection_engine_config.h"
#include "platform/windows/vpn_service_windows.h"
#include "presentation/providers/provider.h"

#include <memory>

namespace tovra {

// The one tunnel of the process. Xray's observatory asks the same address
// as the engine's reachability probe.
inline const Provider<std::shared_ptr<VpnService>> vpnServiceProvider(
    "vpnServiceProvider", [](Ref&) -> std::shared_ptr<VpnService> {
        VpnServiceWindowsSettings settings;
        settings.probeUrl = ConnectionEngineConfig().probeUrl();
        return std::make_shared<VpnServiceWindows>(settings);
    });

inline const Provider<VpnCapabilities> vpnCapabilitiesProvider(
    "vpnCapabilitiesProvider", [](Ref& ref) { return ref.watch(vpnServiceProvider)->capabilities(); });

}  // namespace tovra
