/*
 * Builds the provider container over the fixture's store, client, repository and fake VPN service,
 * and takes it down again. Building waits for the first use, so a test can first fill the store,
 * change the period or add overrides; later changes to those settings do not reach the holder.
 */
#include "keys_fixture.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra::test {

KeysFixture::KeysFixture() { startLogSection(); }

KeysFixture::~KeysFixture() {
    // Parked store calls are resumed while the container still exists. Left alone, their
    // coroutines would stay suspended for good.
    if (store->writeHeld()) store->releaseWrite();
    if (store->readHeld()) store->releaseRead();
    _container.reset();
}

ProviderContainer& KeysFixture::container() {
    if (!_container) {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(storageProvider.overrideWithValue(store));
        overrides.push_back(apiClientProvider.overrideWithValue(api));
        overrides.push_back(vpnKeysRepositoryProvider.overrideWithValue(repository));
        overrides.push_back(vpnKeysProvider.overrideWith([this](Ref& ref) {
            VpnKeysNotifier::Options options;
            options.clock = clock;
            options.refreshPeriod = period;
            options.onKeyDeleted = [this](std::string id) -> QCoro::Task<void> {
                deletedHook.push_back(id);
                co_return;
            };
            return VpnKeysNotifier::create(ref.watch(vpnKeysRepositoryProvider), ref.watch(storageProvider), vpnService,
                                           ref.container(), std::move(options));
        }));
        // The extra overrides are moved out and come after the fixture's own.
        for (auto& extra : extraOverrides) overrides.push_back(std::move(extra));
        _container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    return *_container;
}

VpnKeysNotifier& KeysFixture::keys() { return container().notifier(vpnKeysProvider); }

void KeysFixture::waitLoaded() {
    keys();
    runLoopUntil([this] { return !state().isLoading; }, 20s);
}

}  // namespace tovra::test
