#pragma once

#include "backend_test_support.h"
#include "keys_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "fakes/fake_vpn_service.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "support/run_task.h"
#include "testing/manual_clock.h"

#include <memory>
#include <string>
#include <vector>

namespace tovra::test {

// The keys holder in a container of its own, over a real store, the
// stand-in backend (with mirror addresses) and a manual clock.
class KeysFixture {
public:
    KeysFixture();
    virtual ~KeysFixture();

    // Builds the holder (the load and the refresh timers start).
    VpnKeysNotifier& keys();
    VpnKeysState state() { return container().read(vpnKeysProvider); }
    ProviderContainer& container();
    // Waits until the first load has ended.
    void waitLoaded();
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") {
        return subscriptionUrl(server, path, host);
    }
    bool addKey(const std::string& link, std::optional<std::string> title = std::nullopt,
                std::optional<std::string> type = std::nullopt) {
        return runTask(keys().addKey(link, title, type), 20s);
    }
    std::vector<VpnKey> stored() { return runTask(repository->getKeys()); }

    StandinProcess server{3};
    BackendConfigScope scope{subscriptionConfig(server)};
    std::shared_ptr<HoldingStore> store = std::make_shared<HoldingStore>();
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(subscriptionConfig(server));
    std::shared_ptr<VpnKeysRepositoryImpl> repository =
        std::make_shared<VpnKeysRepositoryImpl>(store, api, VpnKeysRepositoryImpl::Options{std::chrono::milliseconds(30000)});
    std::shared_ptr<FakeVpnService> vpnService = std::make_shared<FakeVpnService>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::chrono::milliseconds period{300000};
    std::vector<std::string> deletedHook;
    // Further overrides, taken when the container is first used.
    std::vector<ProviderOverride> extraOverrides;

private:
    std::unique_ptr<ProviderContainer> _container;
};

}  // namespace tovra::test
