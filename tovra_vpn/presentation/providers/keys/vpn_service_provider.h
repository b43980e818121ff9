#pragma once

#include "platform/vpn_service.h"
#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/platform/windows/windows_platform.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

// The Windows layer's folders and native library; tests override it with
// their own.
inline const Provider<std::shared_ptr<WindowsPlatform>> windowsPlatformProvider(
    "windowsPlatformProvider", [](Ref&) -> std::shared_ptr<WindowsPlatform> { return makeWindowsPlatform(); });

// The one VPN service of the process. It keeps the platform objects it
// refers to alive for as long as it lives.
inline const Provider<std::shared_ptr<VpnService>> vpnServiceProvider(
    "vpnServiceProvider", [](Ref& ref) -> std::shared_ptr<VpnService> {
        std::shared_ptr<WindowsPlatform> platform = ref.watch(windowsPlatformProvider);
        auto* service = new VpnServiceWindows(platform->paths, platform->native, platform->ports);
        return std::shared_ptr<VpnService>(service, [platform](VpnService* s) { delete s; });
    });

}  // namespace tovra
