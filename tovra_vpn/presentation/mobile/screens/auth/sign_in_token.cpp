/*
 * Gathers the key state, language, repository and store from the provider container and runs
 * applyTvToken with them for a sign-in screen.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/sign_in_token.h"

#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/tv_token_apply.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra {

QCoro::Task<ApplyTvTokenResult> applyScreenToken(ProviderContainer& container, std::string logTag, std::string token) {
    VpnKeysNotifier& keys = container.notifier(vpnKeysProvider);
    const bool hadKeys = container.read(vpnKeysProvider).isNotEmpty();
    const std::string language = container.read(localeProvider);
    // Held for the whole step.
    const std::shared_ptr<VpnKeysRepository> repository = container.read(vpnKeysRepositoryProvider);
    const std::shared_ptr<StorageDataSource> storage = container.read(storageProvider);
    // Awaited here instead of handing the inner task back: the repository and the store go in by
    // reference, and this coroutine's frame holds the shared pointers that keep them alive.
    co_return co_await applyTvToken(hadKeys, language, std::move(logTag), keys, *repository, *storage,
                                    std::move(token));
}

}  // namespace tovra
