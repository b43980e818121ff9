/*
 * Builds keys of known content and age, and a world in which the connection holder runs against
 * them. The free helpers turn a short spec into a VpnKey, with times measured back from one fixed
 * moment. ConnectionWorld prepares fakes and options as public fields, then creates the provider
 * container on first use, so a test adjusts the options before it first asks for the container or
 * a holder. The same fakes stay reachable afterwards for scripting and counting calls. On
 * destruction, held calls are released before the container closes.
 */
#pragma once

// The connection holder over the real keys and split-tunnelling holders, a
// scripted key list and account, the faked VPN service and Xray API, and
// clocks the test moves.

#include "tovra_vpn/testing/log_sinks_scope.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "fakes/fake_vpn_service.h"
#include "fakes/fake_xray_api.h"
#include "testing/manual_clock.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "scripted_keys_repository.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra::test {

using namespace std::chrono_literals;

// A REALITY server that Xray takes (unpadded base64url key of 32 bytes).
inline VlessStatic server(const std::string& name) {
    const std::string key = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";
    VlessStatic::Fields f;
    f.staticLink = "vless://user@" + name + ".example:443?security=reality&pbk=" + key + "#" + name;
    f.title = name;
    f.address = name + ".example";
    f.port = 443;
    f.uuid = "user";
    f.publicKey = key;
    return VlessStatic(std::move(f));
}

inline std::vector<std::string> titles(const VpnKey& key) {
    std::vector<std::string> out;
    for (const auto& s : key.vlessStatics()) out.push_back(s.title());
    return out;
}

// The moment every test calls "now".
inline DateTime testNow() { return DateTime::fromMillisecondsSinceEpoch(1'800'000'000'000); }
// Subtracts in milliseconds: ago(1h) is 1'800'000'000'000 - 3'600'000 = 1'799'996'400'000.
inline DateTime ago(std::chrono::milliseconds age) {
    return DateTime::fromMillisecondsSinceEpoch(testNow().millisecondsSinceEpoch() - age.count());
}

// Only the id needs a value; the defaults give a subscription key with one server, "a", and no
// timestamps. Setting link to nullopt makes a key without a subscription.
struct KeySpec {
    std::string id;
    std::vector<std::string> servers{"a"};
    std::optional<std::string> link = "https://sub.example.invalid/s/token";
    std::optional<DateTime> addedAt = std::nullopt;
    std::optional<DateTime> updatedAt = std::nullopt;
    std::optional<DateTime> reissuedAt = std::nullopt;
    std::optional<std::string> accountKeyType = std::nullopt;
};

inline VpnKey makeKey(const KeySpec& spec) {
    VpnKey::Fields f;
    f.id = spec.id;
    f.title = "Key " + spec.id;
    f.subscriptionLink = spec.link;
    for (const auto& name : spec.servers) f.vlessStatics.push_back(server(name));
    f.addedAt = spec.addedAt;
    f.updatedAt = spec.updatedAt;
    f.reissuedAt = spec.reissuedAt;
    f.accountKeyType = spec.accountKeyType;
    return VpnKey(std::move(f));
}

// The keys holder as the application builds it, on a clock of the test's,
// so that its automatic subscription refresh runs only when the test says.
inline ProviderOverride keysOnClock(std::shared_ptr<AppClock> clock) {
    return vpnKeysProvider.overrideWith([clock](Ref& ref) {
        auto& container = ref.container();
        VpnKeysNotifier::Options options;
        options.clock = clock;
        // Holds the container by reference, so the container must outlive the callback and the
        // task it returns.
        options.onKeyDeleted = [&container](std::string keyId) { return dropConnectionOfKey(container, std::move(keyId)); };
        return VpnKeysNotifier::create(ref.watch(vpnKeysRepositoryProvider), ref.watch(storageProvider),
                                       ref.watch(vpnServiceProvider), container, std::move(options));
    });
}

class ConnectionWorld {
public:
    ConnectionWorld() {
        service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                                  FakeVpnService::event(VpnStatusEvent::kConnected, 4100)};
        ConnectionEngineConfig::Fields config;
        // Hour-long intervals keep the periodic check and ping from firing during a test, while
        // the short reapply delay below keeps waits for a reapply brief.
        config.connectionCheckInterval = 1h;
        config.pingInterval = 1h;
        config.reapplyDelay = 20ms;
        config.probeUrl = "http://127.0.0.1:9/generate_204";
        options.engineConfig = ConnectionEngineConfig(config);
        options.clock = clock;
        // A fixed moment, independent of `clock`: moving the manual clock does not change it.
        // Against the limit below, a time from ago(2h) is 7200 s old and so past 3600 s.
        options.now = [] { return testNow(); };
        options.staleAfter = 3600s;
        options.xrayApi = xray;
        // The inner coroutine lambda is a temporary that dies before its task finishes; that is
        // harmless only because it captures nothing. A capture added there would dangle.
        options.probe = [] { return []() -> QCoro::Task<bool> { co_return true; }(); };
        // Joins tag and message with one space, so tag "vpn" and message "up" are stored as "vpn
        // up". The sink captures `this`, which ties it to this object's address.
        _logs.emplace([this](std::string_view tag, std::string_view message, std::string_view, std::string_view) {
            log.push_back(std::string(tag) + " " + std::string(message));
        });
    }
    ~ConnectionWorld() {
        // Each backend request (a version check a screen started, say) holds
        // the client until it ends; one left in flight would run on into the
        // test's exit.
        std::weak_ptr<ApiClient> client;
        if (_container) {
            // Calls the fakes still hold are let go first, and the loop then runs briefly so that
            // their waiters can resume while the container still exists.
            service->releaseAll();
            repository->refreshGate.releaseAll();
            repository->updateGate.releaseAll();
            runLoopFor(5ms);
            // Asks whether the client exists first, since a plain read would create one just to
            // watch it end. The weak pointer does not prolong its life; left empty, it counts as
            // expired and the wait below ends at once.
            if (_container->exists(apiClientProvider)) client = _container->read(apiClientProvider);
        }
        _container.reset();
        EXPECT_TRUE(runLoopUntil([&] { return client.expired(); }, 30s)) << "a request of the closed container never ended";
        // Removed last, so lines logged while the container closes still reach `log`.
        _logs.reset();
    }

    ProviderContainer& container() {
        if (!_container) {
            // The holder gets a copy, so changes to `options` after the first call have no effect.
            // The fakes are shared pointers and can still be scripted later.
            auto opts = options;
            _container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
                storageProvider.overrideWithValue(storage),
                vpnServiceProvider.overrideWithValue(service),
                vpnKeysRepositoryProvider.overrideWithValue(repository),
                tvAccountRepositoryProvider.overrideWithValue(account),
                keysOnClock(clock),
                connectionProvider.overrideWith([opts](Ref& ref) {
                    return ConnectionNotifier::create(ref.watch(vpnServiceProvider), ref.container(), opts);
                }),
            });
        }
        return *_container;
    }
    // Builds the holders with the keys loaded.
    ConnectionNotifier& holder() {
        // Fetching the notifier builds the holder; the loop then runs until the key list has
        // loaded, so tests do not start on an empty, loading state.
        auto& h = container().notifier(connectionProvider);
        runLoopUntil([&] { return !keysState().isLoading; });
        return h;
    }
    VpnKeysNotifier& keys() { return container().notifier(vpnKeysProvider); }
    VpnKeysState keysState() { return container().read(vpnKeysProvider); }
    SplitTunnelingNotifier& split() { return container().notifier(splitTunnelingProvider); }

    // Goes through holder(), so even a first call here builds the container.
    bool connected() { return holder().state().status() == VpnConnectionStatus::connected; }
    // Matches a whole "tag message" line exactly, not a part of one.
    bool logHas(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    // Declared before `storage`, whose initializer takes its path; the directory is therefore also
    // removed after this object's own reference to the storage is dropped.
    QTemporaryDir dir;
    std::shared_ptr<StorageDataSourceImpl> storage = std::make_shared<StorageDataSourceImpl>(dir.path());
    std::shared_ptr<FakeVpnService> service = std::make_shared<FakeVpnService>();
    std::shared_ptr<FakeXrayApi> xray = std::make_shared<FakeXrayApi>();
    std::shared_ptr<ScriptedKeysRepository> repository = std::make_shared<ScriptedKeysRepository>();
    std::shared_ptr<ScriptedTvAccount> account = std::make_shared<ScriptedTvAccount>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ConnectionNotifier::Options options;
    std::vector<std::string> log;

private:
    std::optional<LogSinksScope> _logs;
    std::unique_ptr<ProviderContainer> _container;
};

}  // namespace tovra::test
