#pragma once

#include "entities/vpn_capabilities.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"

namespace tovra {

// What the process's VPN service supports.
inline const Provider<VpnCapabilities> vpnCapabilitiesProvider(
    "vpnCapabilitiesProvider", [](Ref& ref) { return ref.watch(vpnServiceProvider)->capabilities(); });

}  // namespace tovra
