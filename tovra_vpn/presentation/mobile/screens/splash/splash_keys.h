#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <functional>

namespace tovra {

class ProviderContainer;

// Whether the key state read once, without waiting for its load, holds a key.
bool storedKeysLoadedSoFar(ProviderContainer& container);

// Whether the key state can tell yet whether a key is stored: it holds one,
// or its first load has ended.
bool storedKeysKnown(ProviderContainer& container);

// Calls `then` once storedKeysKnown(): at once when it is already, else at
// the change that makes it so while the subscription returned is open.
[[nodiscard]] ProviderSubscription onceStoredKeysKnown(ProviderContainer& container, std::function<void()> then);

// Calls `then` once the key state holds a key: at once when it does already,
// else at the change that brings one while the subscription returned is open.
[[nodiscard]] ProviderSubscription onceKeysStored(ProviderContainer& container, std::function<void()> then);

}  // namespace tovra
