#pragma once

#include "platform/vpn_service.h"
#include "platform/windows/vpn_service_windows.h"
#include "presentation/providers/provider.h"

#include <memory>

namespace tovra {

// The one VPN service of the process.
inline const Provider<std::shared_ptr<VpnService>> vpnServiceProvider(
    "vpnServiceProvider", [](Ref&) -> std::shared_ptr<VpnService> { return std::make_shared<VpnServiceWindows>(); });

}  // namespace tovra
