/*
 * Wires the VPN keys holder into its container: platform objects go into the VPN service, storage
 * and the API client into the repository, and then repository, storage and service into the
 * holder. Control also runs the other way, through a hook that carries a key's delete to the
 * connection holder, provided that one is already built.
 */
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/platform/windows/windows_platform.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra {

const Provider<std::shared_ptr<WindowsPlatform>> windowsPlatformProvider(
    "windowsPlatformProvider", [](Ref&) -> std::shared_ptr<WindowsPlatform> { return makeWindowsPlatform(); });

const Provider<std::shared_ptr<VpnService>> vpnServiceProvider(
    "vpnServiceProvider", [](Ref& ref) -> std::shared_ptr<VpnService> {
        std::shared_ptr<WindowsPlatform> platform = ref.watch(windowsPlatformProvider);
        auto* service = new VpnServiceWindows(platform->paths, platform->native, platform->ports);
        // The deleter holds platform, so the paths, native and ports handed to the service are
        // still there while delete s runs.
        return std::shared_ptr<VpnService>(service, [platform](VpnService* s) { delete s; });
    });

const Provider<std::shared_ptr<VpnKeysRepository>> vpnKeysRepositoryProvider(
    "vpnKeysRepositoryProvider", [](Ref& ref) -> std::shared_ptr<VpnKeysRepository> {
        return std::make_shared<VpnKeysRepositoryImpl>(ref.watch(storageProvider), ref.watch(apiClientProvider));
    });

const NotifierProvider<VpnKeysNotifier> vpnKeysProvider("vpnKeysProvider", [](Ref& ref) {
    auto& container = ref.container();
    VpnKeysNotifier::Options options;
    // The connection holder is looked up only when the hook runs, not while the keys holder is
    // built. The hook keeps a reference to the container, which must outlive it.
    options.onKeyDeleted = [&container](std::string keyId) { return dropConnectionOfKey(container, std::move(keyId)); };
    return VpnKeysNotifier::create(ref.watch(vpnKeysRepositoryProvider), ref.watch(storageProvider),
                                   ref.watch(vpnServiceProvider), container, std::move(options));
});

QCoro::Task<void> dropConnectionOfKey(ProviderContainer& container, std::string keyId) {
    // Without a connection holder there is no engine, so no connection of the key.
    if (!container.exists(connectionProvider)) co_return;
    co_await container.notifier(connectionProvider).onKeyDeleted(std::move(keyId));
}

}  // namespace tovra
