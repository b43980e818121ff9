#pragma once

#include "tovra_vpn/domain/entities/split_tunneling_state.h"
#include "entities/split_tunneling_config.h"
#include "entities/vpn_capabilities.h"

namespace tovra {

// The bypass rules of one connection: nothing bypasses unless the platform
// allows split tunnelling and the user switched it on; the listed
// applications (where the platform can name them) and the listed sites
// widened by their domain groups (where sites can bypass) leave the tunnel.
// The routed lists only take sites out again.
SplitTunnelingConfig splitTunnelingConfigFor(const VpnCapabilities& capabilities, const SplitTunnelingState& state);

// Whether a running tunnel's rules changed: the switch, the bypassed
// applications or the bypassed sites.
bool bypassSettingsDiffer(const SplitTunnelingState& previous, const SplitTunnelingState& next);

}  // namespace tovra
