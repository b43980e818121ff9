// The server list: what it derives, and driven with clicks over the real
// holders: search, folding, and moving the connection to a server.
#include "home_fixture.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/interface_language.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include <QLineEdit>
#include <QTest>

namespace tovra::test {
namespace {

const AppLocalizations& texts() { return AppLocalizations::of(); }



QStringList describe(const std::vector<LocationList::Row>& rows) {
    QStringList out;
    for (const auto& row : rows) {
        if (row.kind == LocationList::Row::header) {
            out << QString("[%1%2]").arg(row.groupKey, row.expanded ? " open" : "");
        } else {
            out << QString::fromStdString(row.location->title());
        }
    }
    return out;
}

TEST(LocationListRows, GroupsFilterAndFold) {
    const std::vector<VlessStatic> servers = {
        place("Germany 1", {.group = "Ultra"}), place("France 1"),        place("Best", {.group = " autoloca "}),
        place("Italy 1", {.group = "ultra"}),   place("Germany 2", {.group = "Ultra "}), place("Spain 1", {.group = "  "}),
    };
    // Markers differing in capitals are two groups; a blank marker is "no group".
    EXPECT_EQ(describe(LocationList::rows(servers, {}, false)),
              (QStringList{"Best", "[Ultra]", "[__none__]", "[ultra]"}));
    EXPECT_EQ(describe(LocationList::rows(servers, {"Ultra"}, false)),
              (QStringList{"Best", "[Ultra open]", "Germany 1", "Germany 2", "[__none__]", "[ultra]"}));
    // While searching every group is open; the search reads titles only.
    const auto found = LocationList::filter(servers, "GERMANY");
    EXPECT_EQ(describe(LocationList::rows(found, {}, true)), (QStringList{"[Ultra open]", "Germany 1", "Germany 2"}));
    EXPECT_TRUE(LocationList::filter(servers, "ultra").empty());
    EXPECT_EQ(LocationList::filter(servers, "germany ").size(), 2u);
    EXPECT_EQ(LocationList::filter({place("Germany 1"), place("Germany1")}, "germany ").size(), 1u);
}

TEST(LocationListRows, ScreenKeyAndCard) {
    const VlessStatic a = place("Germany 1", {.ping = 40});
    const VlessStatic b = place("France 1", {.ping = 20});
    const VpnKey first = keyWith("first", {a, b});
    const VpnKey pinned = keyWith("pinned", {a, b}, a);
    VpnKeysState keys;
    keys.keys = {first, pinned};
    keys.defaultKeyId = "pinned";
    // The first key of the list, not the default one.
    EXPECT_EQ(LocationList::screenKey(keys, VpnConnectionState())->id(), "first");
    VpnConnectionState::Fields f;
    f.status = VpnConnectionStatus::connected;
    f.currentKey = keyWith("pinned", {});
    const VpnConnectionState connected(f);
    EXPECT_EQ(LocationList::screenKey(keys, connected)->vlessStatics().size(), 2u);

    const auto automatic = LocationList::card(VpnConnectionState(), first);
    EXPECT_TRUE(automatic.automatic);
    ASSERT_TRUE(automatic.shown);
    EXPECT_EQ(automatic.shown->title(), "Germany 1");  // the first server without measured priorities
    const auto manual = LocationList::card(VpnConnectionState(), pinned);
    EXPECT_FALSE(manual.automatic);
    EXPECT_EQ(manual.shown->title(), "Germany 1");
    EXPECT_FALSE(LocationList::card(VpnConnectionState(), keyWith("none", {})).shown);
    // The automatic choice shown is one Xray takes, never a refused server ahead of it.
    const VlessStatic refused = a.withPublicKey(std::nullopt);
    const auto usableOnly = LocationList::card(VpnConnectionState(), keyWith("mixed", {refused, b}));
    ASSERT_TRUE(usableOnly.shown);
    EXPECT_EQ(usableOnly.shown->title(), "France 1");
    EXPECT_FALSE(LocationList::card(VpnConnectionState(), keyWith("refused", {refused})).shown);
}

class LocationsTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        world.service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                                        FakeVpnService::event(VpnStatusEvent::kConnected, 4100, "k1")};
        storeKeys({keyWith("k1", {place("Germany 1", {.group = "ultra", .ping = 30}), place("France 1", {.group = "ultra", .ping = 99998}),
                                  place("Italy 1", {.group = "basic", .ping = 99999}), place("Spain 1", {.group = "basic"})})});
        runTask(connection().connect(*keysState().keyById("k1")));
        ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
        open("/locations");
        ASSERT_TRUE(runLoopUntil([&] { return screen() != nullptr; }));
    }
    LocationsScreen* screen() const { return qobject_cast<LocationsScreen*>(navigator->currentPage()); }
    QStringList shown() const { return describe(screen()->shownRows()); }
    void type(const QString& text) {
        auto* edit = screen()->searchField()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    void openGroup(const QString& key) {
        tap(screen()->groupHeader(key));
        ASSERT_TRUE(runLoopUntil([&] { return screen()->shownRows().size() > 2; }));
    }
};

TEST_F(LocationsTest, SearchNarrowsAndGroupsFold) {
    EXPECT_EQ(shown(), (QStringList{"[ultra]", "[basic]"}));
    tap(screen()->groupHeader("ultra"));
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[ultra open]", "Germany 1", "France 1", "[basic]"}); }));
    tap(screen()->groupHeader("ultra"));
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[ultra]", "[basic]"}); }));
    type("ital");
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[basic open]", "Italy 1"}); }));
    EXPECT_EQ(screen()->query(), "ital");
}

TEST_F(LocationsTest, TheCardShowsTheServerInUseAndAutomaticModeHasNoButton) {
    ASSERT_NE(screen()->card(), nullptr);
    EXPECT_EQ(screen()->enableAutoButton(), nullptr);
}

TEST_F(LocationsTest, AServerOfTheRunningConnectionAppliesAtOnce) {
    openGroup("ultra");
    tap(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] {
        const auto key = keysState().keyById("k1");
        return key && key->currentVlessStatic() && key->currentVlessStatic()->title() == "France 1";
    }));
    EXPECT_EQ(alert(), nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return connectionState().currentLocation() &&
                                          connectionState().currentLocation()->title() == "France 1"; }));
    // Manual mode: the card offers the way back to the automatic choice.
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() && screen()->enableAutoButton()->isVisible(); }));
    tap(screen()->enableAutoButton());
    ASSERT_TRUE(runLoopUntil([&] { return !keysState().keyById("k1")->currentVlessStatic(); }));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() == nullptr; }));
}

// The way back to the automatic choice is as wide as its caption: the whole
// caption is drawn, raised and pressed, in each language.
TEST_F(LocationsTest, TheEnableAutoButtonShowsItsWholeCaption) {
    openGroup("ultra");
    tap(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() != nullptr; }));
    for (const char* code : {"en", "ar", "my"}) {
        SCOPED_TRACE(code);
        applyInterfaceLanguage(*scope, code);
        ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() != nullptr; }));
        runLoopFor(std::chrono::milliseconds(20));
        auto* button = qobject_cast<PixelActionButton*>(screen()->enableAutoButton());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), texts().enableAuto());
        const QFont font = AppFonts::buttonLabel(14);
        const qreal needed = ShrinkToFitText::textWidth(button->text(), font);
        EXPECT_EQ(button->width(), button->sizeHint().width());
        // At the card's end, 15 px from its edge, in either direction.
        const QRect placed(button->mapTo(screen()->card(), QPoint()), button->size());
        if (QString(code) == "ar")
            EXPECT_EQ(placed.left(), 15);
        else
            EXPECT_EQ(screen()->card()->width() - 1 - placed.right(), 15);
        for (const bool pressed : {false, true}) {
            SCOPED_TRACE(pressed ? "pressed" : "raised");
            button->setDown(pressed);
            EXPECT_GE(button->captionRect().width(), needed);
            // The ink spans the whole caption, not a shortened one.
            const QImage shot = grabImage(*button);
            const QRect content = button->contentRect();
            int first = shot.width(), last = -1;
            for (int x = content.left(); x <= content.right(); ++x)
                for (int y = content.top(); y <= content.bottom(); ++y)
                    if (qGray(shot.pixel(x, y)) < 0x80) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            EXPECT_GE(last - first + 1, QFontMetricsF(font).tightBoundingRect(button->text()).width() - 3);
        }
        button->setDown(false);
    }
}

TEST_F(LocationsTest, AServerOutsideTheConnectionAsksToReconnect) {
    // A server added to the key after the connection came up.
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1") != nullptr; }));
    const std::size_t connects = world.service->connectCalls.size();

    tap(screen()->serverRow("Norway 1"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().locationReconnectRequired());
    clickAlertButton(texts().cancelAction());
    ASSERT_TRUE(waitForNoAlert());
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(world.service->connectCalls.size(), connects);

    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1") != nullptr; }));
    tap(screen()->serverRow("Norway 1"));
    clickAlertButton(texts().reconnectAction());
    ASSERT_TRUE(runLoopUntil([&] { return world.service->connectCalls.size() == connects + 1; }));
    ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
    const auto pin = keysState().keyById("k1")->currentVlessStatic();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->title(), "Norway 1");
}

// A server Xray would not take is refused where it is picked: the error is
// shown over the list, nothing is pinned and no reconnect is offered.
TEST_F(LocationsTest, AnUnusableServerIsRefusedWithTheErrorAndNoReconnect) {
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}).withPublicKey(std::nullopt));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    // Over the home tab, as the location bar opens it: the connection's errors show from there.
    open("/home");
    startDetached(navigator->push("/locations"), "test locations");
    ASSERT_TRUE(runLoopUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1") != nullptr; }));
    const std::size_t connects = world.service->connectCalls.size();

    tap(screen()->serverRow("Norway 1"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().vpnErrorChangeLocationFailed());
    EXPECT_FALSE(keysState().keyById("k1")->currentVlessStatic());
    EXPECT_EQ(world.service->connectCalls.size(), connects);
    EXPECT_NE(screen(), nullptr);
    EXPECT_FALSE(connectionState().currentLocation() && connectionState().currentLocation()->title() == "Norway 1");
}

TEST_F(LocationsTest, TwoQuickPicksLeaveTheLater) {
    openGroup("ultra");
    tap(screen()->groupHeader("basic"));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Germany 1") && screen()->serverRow("Spain 1"); }));
    world.xray->overrideGate.hold();
    // The first change steers Xray and waits there; the next two queue, and
    // the earlier of them is overtaken.
    tap(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return world.xray->overrideGate.waiting() == 1; }));
    const std::string spainTag = place("Spain 1", {.group = "basic"}).tag();
    tap(screen()->serverRow("Spain 1"));
    tap(screen()->serverRow("Germany 1"));
    world.xray->overrideGate.hold(false);
    world.xray->overrideGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] {
        const auto pin = keysState().keyById("k1")->currentVlessStatic();
        return pin && pin->title() == "Germany 1";
    }));
    runLoopFor(std::chrono::milliseconds(50));
    for (const auto& target : world.xray->overrideTargets()) EXPECT_NE(target, spainTag);
    EXPECT_EQ(keysState().keyById("k1")->currentVlessStatic()->title(), "Germany 1");
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(LocationsTest, AScreenLeftWhileAChangeIsPendingDropsItsOutcome) {
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1") != nullptr; }));
    world.xray->overrideGate.hold();
    tap(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return world.xray->overrideGate.waiting() == 1; }));
    tap(screen()->serverRow("Norway 1"));
    navigator->go("/keys");
    world.xray->overrideGate.hold(false);
    world.xray->overrideGate.releaseAll();
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(alert(), nullptr);
}

}  // namespace
}  // namespace tovra::test
