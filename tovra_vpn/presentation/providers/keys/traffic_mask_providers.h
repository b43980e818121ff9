/*
 * Connects the allowed masks, the subscription domains and the selection of a subscription to
 * their sources. The masks watch their repository, while the domains only read the API client.
 * Selections are held by subscription token, and the warm-up provider watches the key list to ask
 * for the holder of each token found there.
 */
#pragma once

#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/repositories/traffic_mask_repository.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/framework/async_notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/future_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_family.h"
#include "tovra_vpn/presentation/providers/keys/user_traffic_mask_notifier.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tovra {

// Defined in the .cpp, which keeps the repository's implementation out of this header.
extern const Provider<std::shared_ptr<TrafficMaskRepository>> trafficMaskRepositoryProvider;

QCoro::Task<std::vector<TrafficMask>> loadTrafficMasks(std::shared_ptr<TrafficMaskRepository> repository);
QCoro::Task<std::vector<std::string>> loadAllowedDomains(std::shared_ptr<ApiClient> api);

// The allowed masks, under the repository's cache rule.
inline const FutureProvider<std::vector<TrafficMask>> trafficMasksProvider(
    "trafficMasksProvider", [](Ref& ref) { return loadTrafficMasks(ref.watch(trafficMaskRepositoryProvider)); });

// The backend's subscription domains, fetched once.
inline const FutureProvider<std::vector<std::string>> allowedDomainsProvider(
    "allowedDomainsProvider", [](Ref& ref) { return loadAllowedDomains(ref.read(apiClientProvider)); });

// One selection holder per subscription token.
inline const ProviderFamily<AsyncNotifierProvider<UserTrafficMaskNotifier>, std::string> userTrafficMaskProvider(
    "userTrafficMaskProvider", [](Ref& ref, const std::string& token) {
        // The holder gets the container as well, because it reaches the keys holder outside its
        // build, when a token has to be renewed.
        return std::make_shared<UserTrafficMaskNotifier>(token, ref.container());
    });

// Keeps the selection of every stored subscription loading or loaded.
inline const Provider<std::monostate> trafficMaskWarmupProvider("trafficMaskWarmupProvider", [](Ref& ref) {
    // Keys without a token are skipped, and two keys with the same token lead to the same holder.
    for (const VpnKey& key : ref.watch(vpnKeysProvider).keys)
        if (auto token = key.subscriptionToken()) ref.watch(userTrafficMaskProvider(*token));
    // The value carries nothing; the work is done by the watches above.
    return std::monostate{};
});

}  // namespace tovra
