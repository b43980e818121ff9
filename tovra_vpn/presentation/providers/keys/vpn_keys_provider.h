#pragma once

#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_notifier.h"

#include <memory>

namespace tovra {

extern const Provider<std::shared_ptr<VpnKeysRepository>> vpnKeysRepositoryProvider;

// Drops the connection of a key that is about to be deleted.
QCoro::Task<void> dropConnectionOfKey(ProviderContainer& container, std::string keyId);

// The keys holder; the keys begin loading when it is first read.
extern const NotifierProvider<VpnKeysNotifier> vpnKeysProvider;

}  // namespace tovra
