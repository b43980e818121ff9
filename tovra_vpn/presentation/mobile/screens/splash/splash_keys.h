#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <functional>

namespace tovra {

class ProviderContainer;

// Whether the key state read once, without waiting for its load, holds a key.
bool storedKeysLoadedSoFar(ProviderContainer& container);

// Calls `then` once the key state holds a key: at once when it does already,
// else at the change that brings one while the subscription returned is open.
[[nodiscard]] ProviderSubscription onceKeysStored(ProviderContainer& container, std::function<void()> then);

}  // namespace tovra
