#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include "tovra_vpn/presentation/providers/keys/connection_provider.h"

namespace tovra {

QCoro::Task<void> dropConnectionOfKey(ProviderContainer& container, std::string keyId) {
    // Without a connection holder there is no engine, so no connection of the key.
    if (!container.exists(connectionProvider)) co_return;
    co_await container.notifier(connectionProvider).onKeyDeleted(std::move(keyId));
}

}  // namespace tovra
