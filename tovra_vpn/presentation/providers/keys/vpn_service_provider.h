#pragma once

#include "platform/vpn_service.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

struct WindowsPlatform;

// The Windows layer's folders and native library; tests override it with
// their own.
extern const Provider<std::shared_ptr<WindowsPlatform>> windowsPlatformProvider;

// The one VPN service of the process. It keeps the platform objects it
// refers to alive for as long as it lives.
extern const Provider<std::shared_ptr<VpnService>> vpnServiceProvider;

}  // namespace tovra
