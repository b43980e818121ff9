/*
 * Tells the splash flow when stored keys have arrived or when the load has ended without one. Both
 * waiting functions check the present state first and return an empty subscription if it already
 * suffices; otherwise they listen for the change.
 */
#include "tovra_vpn/presentation/mobile/screens/splash/splash_keys.h"

#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <memory>
#include <utility>

namespace tovra {

bool storedKeysLoadedSoFar(ProviderContainer& container) { return !container.read(vpnKeysProvider).keys.empty(); }

bool storedKeysKnown(ProviderContainer& container) {
    const VpnKeysState& keys = container.read(vpnKeysProvider);
    // An empty list means nothing while the load is still running.
    return !keys.keys.empty() || !keys.isLoading;
}

ProviderSubscription onceStoredKeysKnown(ProviderContainer& container, std::function<void()> then) {
    if (storedKeysKnown(container)) {
        then();
        return {};
    }
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    return container.listen(vpnKeysProvider, [pending](const VpnKeysState*, const VpnKeysState& next) {
        // The callback is emptied before it runs, so it fires at most once, even if it causes
        // another change itself.
        if ((!next.keys.empty() || !next.isLoading) && *pending) std::exchange(*pending, nullptr)();
    });
}

ProviderSubscription onceKeysStored(ProviderContainer& container, std::function<void()> then) {
    if (storedKeysLoadedSoFar(container)) {
        then();
        return {};
    }
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    return container.listen(vpnKeysProvider, [pending](const VpnKeysState*, const VpnKeysState& next) {
        if (!next.keys.empty() && *pending) std::exchange(*pending, nullptr)();
    });
}

}  // namespace tovra
