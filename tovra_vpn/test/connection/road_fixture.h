#pragma once

// A road test's world: the real keys, split-tunnelling and connection holders
// over a store file, the Windows service with the stand-ins of the tunnel
// programs, and Xray's real API on the stand-in's port.

#include "vpn_service_fixture.h"

#include "connection_world.h"

#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "xray/module_xray_api.h"

namespace tovra::test {

class RoadFixture : public VpnServiceFixture {
protected:
    void SetUp() override {
        VpnServiceFixture::SetUp();
        _storage = std::make_shared<StorageDataSourceImpl>(QString::fromStdString(path("store")));
    }
    void TearDown() override {
        releaseContainer();
        VpnServiceFixture::TearDown();
    }
    void releaseContainer() {
        if (_container) {
            _container->notifier(connectionProvider).dispose();
            runLoopFor(50ms);  // calls still on the wire come back first
        }
        _container.reset();
    }

    // What a test changes of the engine and the holder before the first use.
    virtual void adjust(ConnectionEngineConfig::Fields&, ConnectionNotifier::Options&) {}

    ProviderContainer& container() {
        if (_container) return *_container;
        auto settings = fastSettings();
        settings.startSettle = 1000ms;  // Xray's API is up when the engine steers it
        std::shared_ptr<VpnService> vpn(std::shared_ptr<void>(), &service(settings));
        ConnectionNotifier::Options options;
        ConnectionEngineConfig::Fields engine;
        engine.connectionCheckInterval = 1h;
        engine.pingInterval = 1h;
        engine.probeUrl = "http://127.0.0.1:9/generate_204";
        // Xray's API through the module beside the program, as the client reaches it.
        options.xrayApi = std::make_shared<ModuleXrayApi>(ModuleXrayApi::besideTheProgram(), 1000ms);
        options.probe = [] { return []() -> QCoro::Task<bool> { co_return true; }(); };
        adjust(engine, options);
        options.engineConfig = ConnectionEngineConfig(engine);
        _container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            storageProvider.overrideWithValue(_storage),
            vpnServiceProvider.overrideWithValue(vpn),
            keysOnClock(_clock),
            connectionProvider.overrideWith([options](Ref& ref) {
                return ConnectionNotifier::create(ref.watch(vpnServiceProvider), ref.container(), options);
            }),
        });
        return *_container;
    }
    ConnectionNotifier& holder() { return container().notifier(connectionProvider); }
    bool connected() { return holder().state().status() == VpnConnectionStatus::connected; }

    std::shared_ptr<StorageDataSourceImpl> _storage;
    std::unique_ptr<ProviderContainer> _container;
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
};

}  // namespace tovra::test
