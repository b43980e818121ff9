/*
 * Builds the Windows platform objects and, from their paths, native and ports, the VPN service,
 * handed out as a plain VpnService.
 */
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"

#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/platform/windows/windows_platform.h"

namespace tovra {

const Provider<std::shared_ptr<WindowsPlatform>> windowsPlatformProvider(
    "windowsPlatformProvider", [](Ref&) -> std::shared_ptr<WindowsPlatform> { return makeWindowsPlatform(); });

const Provider<std::shared_ptr<VpnService>> vpnServiceProvider(
    "vpnServiceProvider", [](Ref& ref) -> std::shared_ptr<VpnService> {
        std::shared_ptr<WindowsPlatform> platform = ref.watch(windowsPlatformProvider);
        auto* service = new VpnServiceWindows(platform->paths, platform->native, platform->ports);
        // The captured platform is released only after delete s, so the service's destructor can
        // still use it.
        return std::shared_ptr<VpnService>(service, [platform](VpnService* s) { delete s; });
    });

}  // namespace tovra
