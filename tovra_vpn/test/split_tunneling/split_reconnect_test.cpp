// With apply-at-once on and a running connection through the Windows service
// and the stand-ins of the tunnel programs, quick changes in the site list
// reach the tunnel in one reconnect after the holder's quiet time.
#include "vpn_service_fixture.h"

#include "connection_world.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/router/routes.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/platform/standin_platform_services.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"
#include "tovra_vpn/presentation/providers/connection_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/vpn_keys_provider.h"
#include "xray/grpc_xray_api.h"

#include <QApplication>
#include <QFile>
#include <QTest>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class SplitReconnectTest : public VpnServiceFixture {
protected:
    void SetUp() override {
        VpnServiceFixture::SetUp();
        ASSERT_TRUE(AppFonts::load());
        _storage = std::make_shared<StorageDataSourceImpl>(QString::fromStdString(path("store")));
    }
    void TearDown() override {
        _navigator.reset();
        if (_container) {
            _container->notifier(connectionProvider).dispose();
            runLoopFor(50ms);
        }
        _container.reset();
        VpnServiceFixture::TearDown();
    }

    ProviderContainer& container() {
        if (_container) return *_container;
        auto settings = fastSettings();
        settings.startSettle = 1000ms;  // Xray's API is up when the engine steers it
        std::shared_ptr<VpnService> vpn(std::shared_ptr<void>(), &service(settings));
        ConnectionNotifier::Options options;
        ConnectionEngineConfig::Fields engine;  // the production quiet time
        engine.connectionCheckInterval = 1h;
        engine.pingInterval = 1h;
        engine.probeUrl = "http://127.0.0.1:9/generate_204";
        options.engineConfig = ConnectionEngineConfig(engine);
        options.xrayApi = std::make_shared<GrpcXrayApi>(1000ms);
        options.probe = [] { return []() -> QCoro::Task<bool> { co_return true; }(); };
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
    SplitTunnelingNotifier& split() { return container().notifier(splitTunnelingProvider); }
    bool connected() { return holder().state().status() == VpnConnectionStatus::connected; }
    BypassListRow* row(const QString& site) {
        auto* page = _navigator ? qobject_cast<SplitTunnelingSiteListScreen*>(_navigator->currentPage()) : nullptr;
        if (!page) return nullptr;
        for (auto* candidate : page->rows())
            if (candidate->isVisible() && candidate->text() == site) return candidate;
        return nullptr;
    }
    std::string singConfig() {
        QFile file(QString::fromStdString(runtimeFile("singconfig.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    std::shared_ptr<StorageDataSourceImpl> _storage;
    std::unique_ptr<ProviderContainer> _container;
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
    LocalizationScope _scope{AppLocale("en")};
    RouterHooks _hooks;
    std::unique_ptr<AppRouter> _router;
    ManualUiClock _uiClock;
    StandinPlatform _platform;
    std::unique_ptr<Navigator> _navigator;
};

TEST_F(SplitReconnectTest, FiveQuickChangesGiveOneReconnect) {
    const std::vector<std::string> sites{"a.example", "b.example", "c.example", "d.example", "e.example"};
    runTask(split().loaded());
    runTask(split().setBypassedSites(sites));
    runTask(split().setEnabled(true));
    runTask(split().setApplyImmediately(true));
    auto& keys = container().notifier(vpnKeysProvider);
    ASSERT_TRUE(runTask(keys.addKey("vless://0b0b0b0b-1111-2222-3333-444455556666@a.example:443?type=tcp&security="
                                    "reality&pbk=PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs&sid=ab&sni=a.example&fp="
                                    "chrome#a"),
                        20s));
    const VpnKey key = container().read(vpnKeysProvider).keys.at(0);
    runTask(holder().connect(key), 30s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 20s));
    ASSERT_EQ(pidsOf("sing-box").size(), 1u);
    EXPECT_NE(singConfig().find("e.example"), std::string::npos);

    _router = std::make_unique<AppRouter>(_hooks, appRoutes());
    _navigator = std::make_unique<Navigator>(*_router, container(), _uiClock, _platform.services());
    _navigator->resize(393, 752);
    _navigator->show();
    _navigator->go("/split-tunneling/site-list");
    ASSERT_TRUE(runLoopUntil([&] { return row("e.example") != nullptr; }));

    // Five switches to the tunnel, each as soon as its row is there.
    for (const std::string& site : sites) {
        BypassListRow* target = row(QString::fromStdString(site));
        ASSERT_NE(target, nullptr) << site;
        QTest::mouseClick(target->toggle(), Qt::LeftButton);
    }
    ASSERT_TRUE(runLoopUntil([&] { return split().state().routedSites.size() == 5; }, 10s));
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() >= 2 && connected(); }, 30s));
    EXPECT_EQ(singConfig().find("a.example"), std::string::npos) << "the tunnel got the last state";

    // One more change: its own reconnect is the next one, so nothing else
    // was pending from the five.
    runTask(split().setSiteBypass("a.example", true));
    ASSERT_TRUE(runLoopUntil([&] { return singConfig().find("a.example") != std::string::npos && connected(); }, 30s));
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() >= 3; }, 10s));
    EXPECT_EQ(pidsOf("sing-box").size(), 3u);

    runTask(holder().disconnect(), 20s);
    EXPECT_TRUE(runLoopUntil([&] { return holder().state().status() == VpnConnectionStatus::disconnected; }));
}

}  // namespace
}  // namespace tovra::test
