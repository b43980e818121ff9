// With apply-at-once on and a running connection through the Windows service
// and the stand-ins of the tunnel programs, quick changes in the site list
// reach the tunnel in one reconnect after the holder's quiet time.
#include "road_fixture.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/routes/routes.h"

#include <QApplication>
#include <QFile>
#include <QTest>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Puts a window over the container that also drives the connection, so a click on a site row goes
// through the page to the split-tunnelling holder and on to the running tunnel. The result is read
// from outside: the config file in use and the process ids of the tunnel program.
class SplitReconnectTest : public RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        ASSERT_TRUE(AppFonts::load());
    }
    void TearDown() override {
        // The navigator was built on the base fixture's container, so it goes first, while that
        // container still stands.
        _navigator.reset();
        RoadFixture::TearDown();
    }
    // The engine keeps the production quiet time before a reapply.
    SplitTunnelingNotifier& split() { return container().notifier(splitTunnelingProvider); }
    // Gives null while there is no navigator, another page is current or no visible row has this
    // text, so it can be polled while the page opens.
    BypassListRow* row(const QString& site) {
        auto* page = _navigator ? qobject_cast<SplitTunnelingSiteListScreen*>(_navigator->currentPage()) : nullptr;
        if (!page) return nullptr;
        for (auto* candidate : page->rows())
            if (candidate->isVisible() && candidate->text() == site) return candidate;
        return nullptr;
    }
    // A file that can't be opened reads as an empty string, in which no site is found.
    std::string singConfig() {
        QFile file(QString::fromStdString(runtimeFile("singconfig.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    LocalizationScope _scope{AppLocale("en")};
    RouterHooks _hooks;
    std::unique_ptr<AppRouter> _router;
    UiClock _uiClock{std::make_shared<ManualClock>(manualClockStart())};
    StandinPlatform _platform;
    std::unique_ptr<Navigator> _navigator;
};

TEST_F(SplitReconnectTest, FiveQuickChangesGiveOneReconnect) {
    const std::vector<std::string> sites{"a.example", "b.example", "c.example", "d.example", "e.example"};
    runTask(split().loaded());
    // The sites are stored before the connection starts, so the first config already names them
    // and none of these settings counts as a change to a running tunnel.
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
    // The list keeps the ids of earlier runs, so its size counts starts: 1 here, 2 after the five
    // switches, 3 after the last change.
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
        // Looked up without waiting, so the rows still to be switched must stay visible while the
        // earlier clicks are handled.
        BypassListRow* target = row(QString::fromStdString(site));
        ASSERT_NE(target, nullptr) << site;
        QTest::mouseClick(target->toggle(), Qt::LeftButton);
    }
    ASSERT_TRUE(runLoopUntil([&] { return split().state().routedSites.size() == 5; }, 10s));
    // The old tunnel may still count as connected, so the second process id is what shows that the
    // reconnect has begun.
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() >= 2 && connected(); }, 30s));
    // A site switched to the tunnel is no longer named in the config. The key's host is a.example
    // too, so this also needs that host to be absent from this file.
    EXPECT_EQ(singConfig().find("a.example"), std::string::npos) << "the tunnel got the last state";

    // One more change: its own reconnect is the next one, so nothing else
    // was pending from the five.
    runTask(split().setSiteBypass("a.example", true));
    ASSERT_TRUE(runLoopUntil([&] { return singConfig().find("a.example") != std::string::npos && connected(); }, 30s));
    // Waits for at least 3, then asks for exactly 3: first connect, one for the five switches, one
    // for this change. A second reconnect from the five would make it 4.
    ASSERT_TRUE(runLoopUntil([&] { return pidsOf("sing-box").size() >= 3; }, 10s));
    EXPECT_EQ(pidsOf("sing-box").size(), 3u);

    runTask(holder().disconnect(), 20s);
    EXPECT_TRUE(runLoopUntil([&] { return holder().state().status() == VpnConnectionStatus::disconnected; }));
}

}  // namespace
}  // namespace tovra::test
