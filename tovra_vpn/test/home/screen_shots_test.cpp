// Pictures of the home tab and the server list in English, Arabic and
// Burmese, written to $TOVRA_SHOTS_DIR for review; skipped without it.
#include "home_fixture.h"

#include "tovra_vpn/presentation/common/frame/interface_language.h"
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include <QDir>
#include <QListView>

namespace tovra::test {
namespace {


class ScreenShots : public HomeTest {};

TEST_F(ScreenShots, HomeAndLocations) {
    // An unset variable and one set to nothing both give an empty array here, so both skip the
    // test.
    const QByteArray dir = qgetenv("TOVRA_SHOTS_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "TOVRA_SHOTS_DIR not set";
    world.service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                                    FakeVpnService::event(VpnStatusEvent::kConnected, 4100, "k1")};
    // The places differ on purpose: a group name padded with spaces, a ping of 99999, a place
    // without a ping and a Cyrillic name next to Latin ones.
    storeKeys({keyWith("k1", {place("Germany 1", {.group = "ultra", .sni = "www.example.com", .ping = 30}),
                                 place("Оптимальный", {.group = " autoloca ", .ping = 12}),
                                 place("Netherlands 2", {.group = "ultra", .ping = 99999}), place("France 3", {.group = "basic"}),
                                 place("Malta 1", {.group = "torrent", .ping = 120})})});
    const QString out = QString::fromLocal8Bit(dir);
    for (const char* code : {"en", "ar", "my"}) {
        applyInterfaceLanguage(*scope, code);
        QDir().mkpath(out + "/" + code);
        // All languages share one world, so the pass before leaves the VPN connected. Without
        // this, "ar" and "my" would save a connected page as home-disconnected.png.
        if (connectionState().status() == VpnConnectionStatus::connected) {
            runTask(connection().disconnect());
            ASSERT_TRUE(waitForStatus(VpnConnectionStatus::disconnected));
        }
        open("/home");
        runLoopFor(std::chrono::milliseconds(50));
        // The result of mkpath is not looked at, but save returns false when the folder is
        // missing, so a bad output path fails here.
        ASSERT_TRUE(grabImage(*navigator).save(out + "/" + code + "/home-disconnected.png"));
        runTask(connection().connect(*keysState().keyById("k1")));
        ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
        runLoopFor(std::chrono::milliseconds(400));
        ASSERT_TRUE(grabImage(*navigator).save(out + "/" + code + "/home-connected.png"));
        open("/locations");
        runLoopFor(std::chrono::milliseconds(50));
        // The cast gives null when another page is on top, and the assertion stops the test before
        // the pointer is used.
        auto* screen = qobject_cast<LocationsScreen*>(navigator->currentPage());
        ASSERT_NE(screen, nullptr);
        tapRow(screen->list(), screen->groupHeader("ultra"));
        runLoopFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(grabImage(*navigator).save(out + "/" + code + "/locations.png"));
        // A Latin "a" occurs in Germany, Netherlands, France and Malta, but not in "Оптимальный",
        // whose letters are Cyrillic.
        screen->setQuery("a");
        runLoopFor(std::chrono::milliseconds(50));
        ASSERT_TRUE(grabImage(*navigator).save(out + "/" + code + "/locations-search.png"));
    }
}

}  // namespace
}  // namespace tovra::test
