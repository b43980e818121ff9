#pragma once

#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_notifier.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

#include <memory>

namespace tovra {

inline const Provider<std::shared_ptr<VpnKeysRepository>> vpnKeysRepositoryProvider(
    "vpnKeysRepositoryProvider", [](Ref& ref) -> std::shared_ptr<VpnKeysRepository> {
        return std::make_shared<VpnKeysRepositoryImpl>(ref.watch(storageProvider), ref.watch(apiClientProvider));
    });

// Drops the connection of a key that is about to be deleted.
QCoro::Task<void> dropConnectionOfKey(ProviderContainer& container, std::string keyId);

// The keys holder; the keys begin loading when it is first read.
inline const NotifierProvider<VpnKeysNotifier> vpnKeysProvider("vpnKeysProvider", [](Ref& ref) {
    auto& container = ref.container();
    VpnKeysNotifier::Options options;
    options.onKeyDeleted = [&container](std::string keyId) { return dropConnectionOfKey(container, std::move(keyId)); };
    return VpnKeysNotifier::create(ref.watch(vpnKeysRepositoryProvider), ref.watch(storageProvider),
                                   ref.watch(vpnServiceProvider), container, std::move(options));
});

}  // namespace tovra
