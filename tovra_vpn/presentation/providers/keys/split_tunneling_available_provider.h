#pragma once

#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_capabilities_provider.h"

namespace tovra {

// Whether split tunnelling is offered at all: applications can be named, or
// else sites can bypass the tunnel.
inline const Provider<bool> splitTunnelingAvailableProvider(
    "splitTunnelingAvailableProvider", [](Ref& ref) { return ref.watch(vpnCapabilitiesProvider).splitTunneling(); });

}  // namespace tovra
