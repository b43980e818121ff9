// The home tab over the real holders: what it derives from the states, and
// driven with clicks through connect, disconnect, errors and reissue alerts.
#include "home_fixture.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_controls.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_view.h"
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/main_shell.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/page_view.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

namespace tovra::test {
namespace {

const AppLocalizations& texts() { return AppLocalizations::of(); }



// Without `defaultId` the state has keys but no default, which is the case where the first key in
// the list counts.
VpnKeysState keysOf(std::vector<VpnKey> keys, std::optional<std::string> defaultId = std::nullopt) {
    VpnKeysState state;
    state.keys = std::move(keys);
    state.defaultKeyId = std::move(defaultId);
    return state;
}

// An omitted key or location stays empty, so a test can build a connected state in which the
// engine has not yet named its server.
VpnConnectionState connectionOf(VpnConnectionStatus status, std::optional<VpnKey> key = std::nullopt,
                                std::optional<VlessStatic> location = std::nullopt) {
    VpnConnectionState::Fields f;
    f.status = status;
    f.currentKey = std::move(key);
    f.currentLocation = std::move(location);
    return VpnConnectionState(std::move(f));
}

// The key in use comes first, then the default key, then the first in the list. A key in use is
// looked up by id in the stored list: the connection holds `b` with "Old 1", the list holds `b`
// with "France 1", and the list's copy is shown. Only when the list no longer has the id, as with
// `gone`, does the connection's own copy serve.
TEST(HomeView, ShownKeyRule) {
    const VpnKey a = keyWith("a", {place("Germany 1")});
    const VpnKey b = keyWith("b", {place("France 1")});
    const VpnKey staleB = keyWith("b", {place("Old 1")});
    const VpnKey gone = keyWith("gone", {place("Italy 1")});
    struct Case {
        const char* name;
        VpnKeysState keys;
        VpnConnectionState connection;
        // Empty means that no key is to be shown at all.
        std::optional<std::string> id;
        std::optional<std::string> firstTitle;
    };
    const std::vector<Case> cases = {
        {"stored copy of the key in use", keysOf({a, b}, "a"), connectionOf(VpnConnectionStatus::connected, staleB),
         "b", "France 1"},
        {"deleted key in use", keysOf({a, b}, "a"), connectionOf(VpnConnectionStatus::connected, gone), "gone",
         "Italy 1"},
        {"default key without a connection", keysOf({a, b}, "b"), connectionOf(VpnConnectionStatus::disconnected), "b",
         "France 1"},
        {"first key without a default", keysOf({a, b}), connectionOf(VpnConnectionStatus::disconnected), "a",
         "Germany 1"},
        {"no keys", keysOf({}), connectionOf(VpnConnectionStatus::disconnected), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const VpnKey* shown = homeShownKey(c.keys, c.connection);
        // Presence is compared first, so past this point a shown key implies an expected id and
        // title, and both can be dereferenced.
        ASSERT_EQ(shown != nullptr, c.id.has_value()) << c.name;
        if (!shown) continue;
        EXPECT_EQ(shown->id(), *c.id) << c.name;
        EXPECT_EQ(shown->vlessStatics().front().title(), *c.firstTitle) << c.name;
    }
}

// Before the engine has chosen, the server shown is the best usable one:
// a server Xray would not take is never shown as the one in use.
TEST(HomeView, TheBestLocationShownIsAUsableServer) {
    LocalizationScope scope{AppLocale("en")};
    // With equal priority the lower ping would win, 5 against 50, so this server would be chosen
    // if the missing public key did not rule it out. The test therefore fails if the filter is
    // dropped.
    const VlessStatic refused = place("Germany 1", {.ping = 5}).withAutoPriority(1).withPublicKey(std::nullopt);
    const VlessStatic usable = place("France 2", {.ping = 50}).withAutoPriority(1);
    const VpnKey key = keyWith("a", {refused, usable});
    for (const auto status : {VpnConnectionStatus::connected, VpnConnectionStatus::connecting}) {
        const auto connection = connectionOf(status, key);
        const auto look = homeLocationLook(AppLocalizations::of(), connection, key);
        ASSERT_TRUE(look.location) << toString(status);
        EXPECT_EQ(look.location->title(), "France 2") << toString(status);
    }
    // The address line follows the same choice. place() turns the spaces of a title into dashes,
    // so "France 2" lives on France-2.example.
    EXPECT_EQ(homeServerAddress(connectionOf(VpnConnectionStatus::connected, key), key), "France-2.example:443");
    // None usable: none shown.
    const VpnKey none = keyWith("n", {refused});
    EXPECT_EQ(homeServerAddress(connectionOf(VpnConnectionStatus::connected, none), none), "");
    EXPECT_FALSE(homeLocationLook(AppLocalizations::of(), connectionOf(VpnConnectionStatus::connected, none), none).location);
}

// Reconnecting looks just like connecting. Disconnecting already has the colours and label of
// disconnected, and only the busy flag tells the two apart, so the label alone cannot show that a
// disconnect has ended.
TEST(HomeView, StatusLooks) {
    LocalizationScope scope{AppLocale("en")};
    const auto& t = AppLocalizations::of();
    struct Case {
        VpnConnectionStatus status;
        QRgb dot, text;
        QString label;
        bool busy;
    };
    const std::vector<Case> cases = {
        {VpnConnectionStatus::connected, 0xFF2FFF82, 0xFF2FFF82, "connected", false},
        {VpnConnectionStatus::connecting, 0xFFFFBB00, 0xFFFFBB00, "connecting...", true},
        {VpnConnectionStatus::reconnecting, 0xFFFFBB00, 0xFFFFBB00, "connecting...", true},
        {VpnConnectionStatus::disconnecting, 0xFFFF0000, 0xFFFF8989, "disconnected", true},
        {VpnConnectionStatus::disconnected, 0xFFFF0000, 0xFFFF8989, "disconnected", false},
    };
    for (const auto& c : cases) {
        const auto look = homeStatusLook(t, c.status);
        EXPECT_EQ(look.dot, c.dot) << toString(c.status);
        EXPECT_EQ(look.text, c.text) << toString(c.status);
        EXPECT_EQ(look.label, c.label) << toString(c.status);
        EXPECT_EQ(isBusyStatus(c.status), c.busy) << toString(c.status);
    }
}

// Both lines pick one server in the same order: the current location, then a usable pin, then the
// best server. They are filled only while connected; with the status connecting, even a known
// current location gives an empty address and a dash.
TEST(HomeView, ServerAndMaskLines) {
    const VlessStatic best = place("Germany 1", {.sni = "best.sni"});
    const VlessStatic pinned = place("France 2", {.sni = "pin.sni"});
    // An empty mask is not a reason to look further. This server is current while the key's pin
    // has "pin.sni", and the expected mask is still the dash, so address and mask never come from
    // two different servers.
    const VlessStatic current = place("Italy 3", {.sni = std::string()});
    const VpnKey automatic = keyWith("a", {best});
    const VpnKey manual = keyWith("m", {best, pinned}, pinned);
    // The same server as the pin above but without its public key. It is put in the key both as a
    // server and as the pin, so the case tests the refusal and not a pin missing from the list.
    const VlessStatic refused = pinned.withPublicKey(std::nullopt);
    const VpnKey refusedPin = keyWith("r", {best, refused}, refused);
    struct Case {
        const char* name;
        VpnConnectionState connection;
        std::optional<VpnKey> key;
        QString server, mask;
    };
    const std::vector<Case> cases = {
        {"current location first", connectionOf(VpnConnectionStatus::connected, manual, current), manual,
         "Italy-3.example:443", "\u2014"},
        {"pin without a current location", connectionOf(VpnConnectionStatus::connected, manual), manual,
         "France-2.example:443", "pin.sni"},
        {"best server otherwise", connectionOf(VpnConnectionStatus::connected, automatic), automatic,
         "Germany-1.example:443", "best.sni"},
        {"no key and no location", connectionOf(VpnConnectionStatus::connected), std::nullopt, "", "\u2014"},
        {"not connected", connectionOf(VpnConnectionStatus::connecting, manual, current), manual, "", "\u2014"},
        {"a pin Xray refuses gives way to the best server",
         connectionOf(VpnConnectionStatus::connected, refusedPin), refusedPin, "Germany-1.example:443", "best.sni"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(homeServerAddress(c.connection, c.key), c.server) << c.name;
        EXPECT_EQ(homeMaskText(c.connection, c.key), c.mask) << c.name;
    }
}

// A delay round is held apart from the key: where the best server stands in
// for the one in use, the lines follow the pings measured, not the ones the
// key's servers carry.
TEST(HomeView, TheBestServerStandingInFollowsTheMeasuredPings) {
    LocalizationScope scope{AppLocale("en")};
    // The priorities are equal, so the ping decides. By the pings the servers carry, 10 beats 20
    // and Germany stands in; by the measured ones below, 8 beats 90 and France does.
    const VlessStatic slow = place("Germany 1", {.sni = "slow.sni", .ping = 10}).withAutoPriority(1);
    const VlessStatic fast = place("France 2", {.sni = "fast.sni", .ping = 20}).withAutoPriority(1);
    const VpnKey key = keyWith("a", {slow, fast});
    const auto connection = connectionOf(VpnConnectionStatus::connected, key);
    ASSERT_TRUE(homeShowsBestLocation(connection, key));
    EXPECT_EQ(homeServerAddress(connection, key), "Germany-1.example:443");
    // Measured delays are keyed by the server's tag, and the key itself stays as it was. All three
    // functions must be given the same pings, or the screen's lines would name different servers.
    const ServerPings pings = ServerPings().withDelays({{slow.tag(), 90}, {fast.tag(), 8}});
    EXPECT_EQ(homeServerAddress(connection, key, pings), "France-2.example:443");
    EXPECT_EQ(homeMaskText(connection, key, pings), "fast.sni");
    EXPECT_EQ(homeLocationLook(AppLocalizations::of(), connection, key, pings).location->staticLink(), fast.staticLink());
    // A current location or a pin does not depend on pings.
    EXPECT_FALSE(homeShowsBestLocation(connectionOf(VpnConnectionStatus::connected, key, slow), key));
    const VpnKey pinned = keyWith("m", {slow, fast}, slow);
    EXPECT_FALSE(homeShowsBestLocation(connectionOf(VpnConnectionStatus::connected, pinned), pinned));
    EXPECT_EQ(homeServerAddress(connectionOf(VpnConnectionStatus::connected, pinned), pinned, pings),
              "Germany-1.example:443");
    // While disconnected no server stands in, even though the key has usable ones, so measured
    // pings have nothing to change.
    EXPECT_FALSE(homeShowsBestLocation(connectionOf(VpnConnectionStatus::disconnected, key), key));
}

// While disconnected the bar shows a pin or nothing; otherwise it shows the current location, or
// the best server when there is none yet. The automatic mark means that no usable pin steers the
// connection, and it appears only when the status is not disconnected. That is why it is set even
// for a connection without a key.
TEST(HomeView, LocationBarLooks) {
    LocalizationScope scope{AppLocale("en")};
    const auto& t = AppLocalizations::of();
    const VlessStatic germany = place("Germany 1", {.group = "ultra"});
    // The odd case and the spaces are deliberate: the group has to be recognised after trimming
    // and without regard to case. Such a location gets the general map and the title "Optimal
    // location" in place of "Germany 9", and no group label.
    const VlessStatic autoloca = place("Germany 9", {.group = "  AutoLoca "});
    // This title names no country, so the bar falls back to the general map where "Germany 1" gets
    // a flag.
    const VlessStatic unknown = place("Server 7");
    const VpnKey automatic = keyWith("a", {germany});
    const VpnKey manual = keyWith("m", {germany, unknown}, unknown);
    // Pins the connection does not steer by: one Xray refuses, one no longer in the key.
    const VlessStatic refused = place("France 2", {.group = "ultra"}).withPublicKey(std::nullopt);
    const VpnKey refusedPin = keyWith("r", {germany, refused}, refused);
    // The pin is not among the key's servers. It must count as no pin: nothing is shown while
    // disconnected, and the best server with the automatic mark while connecting.
    const VpnKey vanishedPin = keyWith("v", {germany}, unknown);
    struct Case {
        const char* name;
        VpnConnectionState connection;
        std::optional<VpnKey> key;
        QString picture, title;
        std::optional<QString> label;
        bool autoMark;
    };
    const std::vector<Case> cases = {
        {"no key", connectionOf(VpnConnectionStatus::disconnected), std::nullopt, "assets/world_disabled.png", "",
         std::nullopt, false},
        {"disconnected without a pin", connectionOf(VpnConnectionStatus::disconnected), automatic,
         "assets/world_disabled.png", "", std::nullopt, false},
        {"disconnected with a pin", connectionOf(VpnConnectionStatus::disconnected), manual, "assets/country_map.png",
         "Server 7", std::nullopt, false},
        {"connected automatically", connectionOf(VpnConnectionStatus::connected, automatic, germany), automatic,
         "assets/flags_circle/Germany.webp", "Germany 1", t.locationGroupUltra(), true},
        {"connecting on the best server", connectionOf(VpnConnectionStatus::connecting, automatic), automatic,
         "assets/flags_circle/Germany.webp", "Germany 1", t.locationGroupUltra(), true},
        {"automatic group", connectionOf(VpnConnectionStatus::connected, manual, autoloca), manual,
         "assets/country_map.png", "Optimal location", std::nullopt, false},
        {"no key while connected", connectionOf(VpnConnectionStatus::connected), std::nullopt,
         "assets/world_disabled.png", "", std::nullopt, true},
        {"disconnected with a pin Xray refuses", connectionOf(VpnConnectionStatus::disconnected), refusedPin,
         "assets/world_disabled.png", "", std::nullopt, false},
        {"connected with a pin Xray refuses", connectionOf(VpnConnectionStatus::connected, refusedPin, germany),
         refusedPin, "assets/flags_circle/Germany.webp", "Germany 1", t.locationGroupUltra(), true},
        {"disconnected with a vanished pin", connectionOf(VpnConnectionStatus::disconnected), vanishedPin,
         "assets/world_disabled.png", "", std::nullopt, false},
        {"connecting with a vanished pin", connectionOf(VpnConnectionStatus::connecting, vanishedPin), vanishedPin,
         "assets/flags_circle/Germany.webp", "Germany 1", t.locationGroupUltra(), true},
    };
    for (const auto& c : cases) {
        const auto look = homeLocationLook(t, c.connection, c.key);
        EXPECT_EQ(look.picture, c.picture) << c.name;
        EXPECT_EQ(look.title, c.title) << c.name;
        EXPECT_EQ(look.groupLabel, c.label) << c.name;
        EXPECT_EQ(look.autoMark, c.autoMark) << c.name;
    }
}

// The split-tunnelling banner needs the feature to be both available and enabled; either one alone
// is not enough. The other two depend on the keys and on the update flag, and show here with split
// tunnelling off.
TEST(HomeView, BannerConditions) {
    const VpnKeysState plain = keysOf({keyWith("a", {place("Germany 1")})});
    // The grace server is the second one of the second key, so a check of just the first key or
    // the first server would miss it.
    const VpnKeysState grace = keysOf({keyWith("a", {place("Germany 1")}),
                                       keyWith("b", {place("France 1"), place("Grace 1", {.grace = true})})});
    struct Case {
        bool available, enabled;
        const VpnKeysState* keys;
        bool update;
        // The expected banners; the fields above are the input.
        bool split, graceShown, updateShown;
    };
    const std::vector<Case> cases = {
        {true, true, &plain, false, true, false, false},   {false, true, &plain, false, false, false, false},
        {true, false, &plain, false, false, false, false}, {true, false, &grace, false, false, true, false},
        {true, false, &plain, true, false, false, true},
    };
    // The cases have no names, so a failure prints the index.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto b = homeBanners(c.available, c.enabled, *c.keys, c.update);
        EXPECT_EQ(b.splitTunneling, c.split) << i;
        EXPECT_EQ(b.grace, c.graceShown) << i;
        EXPECT_EQ(b.update, c.updateShown) << i;
    }
}

// Opens the home tab with two keys and a service that connects when asked. `k1` comes first and
// there is no default, so it is the key the screen starts with. A test that needs other keys from
// the start uses HomeTest directly.
class HomeScreenTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The events the faked service sends for a connect. The script and the keys are in place
        // before the screen opens, so it never starts on an empty list.
        world.service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                                        FakeVpnService::event(VpnStatusEvent::kConnected, 4100, "k1")};
        storeKeys({keyWith("k1", {place("Germany 1", {.group = "ultra", .sni = "mask.example"})}),
                   keyWith("k2", {place("France 1")})});
        open("/home");
        // The page may appear only after some turns of the event loop. If it never does, the
        // failed assertion keeps the test body from running with a null home().
        ASSERT_TRUE(runLoopUntil([&] { return home() != nullptr; }));
    }
    MainShell* shell() const { return qobject_cast<MainShell*>(navigator->currentPage()); }
    // Looks the screen up anew on each call and gives null when the current page is not the shell.
    // It goes through `navigator`, so it must not be called once that has been reset.
    HomeScreen* home() const {
        return shell() ? qobject_cast<HomeScreen*>(shell()->pageView()->page(0)) : nullptr;
    }
    void connectByTap() {
        tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
        ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
        // The holder's state can change before the screen has redrawn, so the label is awaited as
        // well. Tests that read the screen afterwards rely on this.
        ASSERT_TRUE(runLoopUntil([&] { return home()->statusLabel() == texts().connected(); }));
    }
};

TEST_F(HomeScreenTest, ConnectShowsConnectingThenServerAndMaskAndDisconnects) {
    EXPECT_EQ(home()->statusLabel(), texts().disconnected());
    EXPECT_EQ(home()->serverLine(), "");
    // The held gate keeps the connect call unfinished. Without it the scripted events could pass
    // before the connecting label and the spinner are seen.
    world.service->connectGate.hold();
    tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
    ASSERT_TRUE(runLoopUntil([&] { return home()->statusLabel() == texts().connecting(); }));
    EXPECT_TRUE(home()->findChild<ConnectionButton*>("ConnectionButton")->busy());
    EXPECT_TRUE(home()->findChild<ConnectionButton*>("ConnectionButton")->spinner()->isVisible());
    // Presses while busy are ignored.
    tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
    // The gate is opened for later calls first, then the waiting one is let go.
    world.service->connectGate.hold(false);
    world.service->connectGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return home()->statusLabel() == texts().connected(); }));
    // One call in all shows that the second press neither started another connect nor was kept for
    // later.
    EXPECT_EQ(world.service->connectCalls.size(), 1u);
    EXPECT_EQ(world.service->connectCalls.front().key.id(), "k1");
    EXPECT_EQ(home()->serverLine(), "Germany-1.example:443");
    EXPECT_EQ(home()->maskLine(), texts().maskedLabel() + ": mask.example");
    EXPECT_EQ(home()->locationLook().title, "Germany 1");
    // `k1` has no pin, so its server counts as chosen automatically.
    EXPECT_TRUE(home()->locationLook().autoMark);
    EXPECT_FALSE(home()->findChild<ConnectionButton*>("ConnectionButton")->spinner()->isVisible());
    // The colour is awaited, not read once, as it may still be changing when the label already
    // says connected.
    ASSERT_TRUE(runLoopUntil([&] { return home()->findChild<ConnectionButton*>("ConnectionButton")->innerColour() == QColor(0xFF0047A6); }));

    // The same button disconnects when pressed while connected. Afterwards the address line is
    // empty and the location bar is back to its disabled picture, since there is no pin to show.
    tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
    ASSERT_TRUE(waitForStatus(VpnConnectionStatus::disconnected));
    ASSERT_TRUE(runLoopUntil([&] { return home()->statusLabel() == texts().disconnected(); }));
    EXPECT_EQ(home()->serverLine(), "");
    EXPECT_EQ(home()->locationLook().picture, "assets/world_disabled.png");
}

// With no default a press connects `k1`, as the test above shows. Here the default is set after
// the screen has opened, so the press has to use the present state and not a key remembered from
// the start.
TEST_F(HomeScreenTest, TheDefaultKeyIsConnectedNotTheShownOne) {
    runTask(world.keys().setDefaultKey("k2"));
    connectByTap();
    EXPECT_EQ(world.service->connectCalls.back().key.id(), "k2");
}

TEST_F(HomeScreenTest, AnErrorShowsItsTextEveryTimeItHappens) {
    world.service->permission = false;
    // The second round is the point of the test: the same error code comes again, and a screen
    // that reacts only to a changed code would stay silent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
        ASSERT_TRUE(waitForAlert()) << attempt;
        EXPECT_EQ(alert()->title(), texts().error());
        EXPECT_EQ(alert()->message(), texts().vpnErrorNoPermission());
        // The code is cleared once the alert is shown, so the next failure is a change again even
        // when it has the same code.
        EXPECT_FALSE(connectionState().errorCode().has_value());
        clickAlertButton(texts().ok());
        // Without this wait the next round could take the old alert for a new one.
        ASSERT_TRUE(waitForNoAlert());
    }
}

TEST_F(HomeScreenTest, AKeyWhoseServersXrayRefusesShowsNoLocationsAndNeverConnects) {
    // What "security=none" links give: REALITY without a key, which Xray refuses.
    runTask(world.keys().updateKey(keyWith("k1", {place("Germany 1").withPublicKey(std::nullopt)})));
    // The only server has no public key, so nothing is left to connect to. The press ends with the
    // alert before the service gets a connect call, and the status stays disconnected.
    tap(home()->findChild<ConnectionButton*>("ConnectionButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().vpnErrorNoLocations());
    EXPECT_TRUE(world.service->connectCalls.empty());
    EXPECT_EQ(connectionState().status(), VpnConnectionStatus::disconnected);
    EXPECT_NE(home()->statusLabel(), texts().connected());
}

TEST_F(HomeScreenTest, AnErrorWhileTheSetupPageIsShownIsThereOnReturn) {
    // A guarded pointer becomes null if the screen is destroyed, so the comparison at the end
    // cannot be fooled by a new screen at the same address.
    QPointer<HomeScreen> before = home();
    tap(shell()->bottomNav()->findChildren<QAbstractButton*>().last());
    // The page change must be over, so that the error really arises while another tab is in front.
    ASSERT_TRUE(runLoopUntil([&] { return shell()->selected() == BottomNavTab::setup && !shell()->pageView()->isAnimating(); }));
    world.service->permission = false;
    // The connect is started on the holder directly, as the button is on the page that is not
    // shown. It runs detached, and its end is awaited below.
    startDetached(connection().connect(*keysState().keyById("k1")), "test connect");
    // Both conditions are needed. Before the start nothing is being prepared either, so
    // isPreparing() alone could pass at once; a recorded service call shows that the attempt got
    // under way.
    ASSERT_TRUE(runLoopUntil([&] { return world.service->calls.size() > 0 && !connection().isPreparing(); }));
    shell()->pageView()->jumpToPage(0);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().vpnErrorNoPermission());
    // The screen was kept through the change of tabs, so it is the same one that shows the alert.
    EXPECT_EQ(home(), before.data());
}

TEST_F(HomeScreenTest, AReissueAlertForTheKeyInUseIsShownAndReset) {
    // A reissue alert is shown only for the key of a live connection, so the test connects `k1`
    // first.
    connectByTap();
    auto& alerts = world.container().notifier(keyReissueAlertProvider);
    alerts.setState(KeyReissueAlert{"k1", TvSessionInvalidFailure::create("gone")});
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().sessionExpiredMessage());
    // The screen empties the provider when it takes the alert, so one alert is not shown twice.
    EXPECT_FALSE(world.container().read(keyReissueAlertProvider).has_value());
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(waitForNoAlert());

    // Another key's alert is dropped without a dialog.
    alerts.setState(KeyReissueAlert{"k2", TvSessionInvalidFailure::create("gone")});
    // An alert that never comes cannot be awaited, so the loop runs for a short while to give a
    // wrong dialog the chance to appear. The provider must be emptied here too, or the dropped
    // alert would stay there.
    runLoopFor(std::chrono::milliseconds(30));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(world.container().read(keyReissueAlertProvider).has_value());
}

// The alert names `k1`, the key the screen shows, but no connection uses it. Being shown is not
// enough: the alert is taken out of the provider without a dialog.
TEST_F(HomeScreenTest, AReissueAlertWhileDisconnectedIsDropped) {
    world.container().notifier(keyReissueAlertProvider).setState(KeyReissueAlert{"k1", nullptr});
    runLoopFor(std::chrono::milliseconds(30));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(world.container().read(keyReissueAlertProvider).has_value());
}

// The same tap has two outcomes. Disconnected, it explains that a connection is needed and stays
// on the page; connected, it goes to the list of locations. The alert has to be gone before the
// connect button is pressed.
TEST_F(HomeScreenTest, TheLocationBarAsksToConnectFirstAndOpensTheListWhenConnected) {
    tap(home()->findChild<QAbstractButton*>("LocationBar"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->title(), texts().locations());
    EXPECT_EQ(alert()->message(), texts().locationsWithoutConnection());
    clickAlertButton(texts().ok());
    ASSERT_TRUE(waitForNoAlert());
    connectByTap();
    tap(home()->findChild<QAbstractButton*>("LocationBar"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/locations"; }));
}

TEST_F(HomeScreenTest, TheRefreshButtonIsBusyUntilTheRefreshEnds) {
    world.repository->refreshGate.hold();
    tap(home()->findChild<QAbstractButton*>("RefreshButton"));
    // One waiting call means that the download has begun and is stopped at the gate, so the busy
    // state can be checked without a race.
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    EXPECT_TRUE(home()->refreshBusy());
    tap(home()->findChild<QAbstractButton*>("RefreshButton"));
    runLoopFor(std::chrono::milliseconds(20));
    // The repository records a refresh before it passes the gate. A second press that got through
    // would therefore make this 2 even while the first is still held.
    EXPECT_EQ(world.repository->refreshCalls.size(), 1u);
    EXPECT_EQ(world.repository->refreshCalls.front().id(), "k1");
    world.repository->refreshGate.hold(false);
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return !home()->refreshBusy(); }));
    // A refresh that succeeds ends without a dialog.
    EXPECT_EQ(alert(), nullptr);
}

// Leaving the shell while a refresh is under way: its end finds the screen
// gone and touches nothing of it.
TEST_F(HomeScreenTest, ARefreshThatEndsAfterTheShellIsGoneTouchesNothing) {
    world.repository->refresh = [](const VpnKey& k) {
        // Two servers where the stored key has one, so the count tells later that the refresh has
        // been stored.
        return KeyResult{k.withStatics({place("Germany 1"), place("Italy 9")}), nullptr};
    };
    world.repository->refreshGate.hold();
    tap(home()->findChild<QAbstractButton*>("RefreshButton"));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // Taken while the navigator still exists, since home() cannot be used after the reset.
    QPointer<HomeScreen> gone = home();
    navigator.reset();
    // The gate is opened only once the screen is really gone. Otherwise the refresh could end
    // while it still lives, and the test would prove nothing.
    ASSERT_TRUE(runLoopUntil([&] { return gone.isNull(); }));
    world.repository->refreshGate.hold(false);
    world.repository->refreshGate.releaseAll();
    // The refresh's end comes with its key in the list.
    EXPECT_TRUE(runLoopUntil([&] {
        const auto stored = keysState().keyById("k1");
        return stored && stored->vlessStatics().size() == 2;
    }));
}

// Banners are added while the screen is open, and their order is fixed: split tunnelling stands
// before grace.
TEST_F(HomeScreenTest, BannersFollowTheirStates) {
    EXPECT_TRUE(home()->bannerNames().isEmpty());
    runTask(world.split().setEnabled(true));
    ASSERT_TRUE(runLoopUntil([&] { return home()->bannerNames() == QStringList{"SplitTunnelingBanner"}; }));
    // `k2` is neither the default nor the first key, yet its grace server brings up the banner, as
    // all stored keys are looked at.
    runTask(world.keys().updateKey(keyWith("k2", {place("France 1", {.grace = true})})));
    ASSERT_TRUE(runLoopUntil(
        [&] { return home()->bannerNames() == (QStringList{"SplitTunnelingBanner", "GraceBanner"}); }));
    // The name can be listed before the widget is visible, and tap() refuses a hidden one.
    ASSERT_TRUE(runLoopUntil([&] { return home()->banner("GraceBanner")->isVisible(); }));
    tap(home()->banner("GraceBanner"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().graceTariffDescr());
    // The dialog is closed before the next banner is pressed, so that the tap meets the home page
    // with nothing on top.
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(waitForNoAlert());
    tap(home()->banner("SplitTunnelingBanner"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/split-tunneling/apps"; }));
}

// The key was reissued a minute ago, and a press on connect answers with the ways to get the new
// key. HomeTest is used directly because this key has to be the only one from the start.
TEST_F(HomeTest, AReissuedKeyShowsTheReissueFeedbackNotTheErrorDialog) {
    storeKeys({makeKey({.id = "r1", .updatedAt = ago(std::chrono::minutes(1)),
                        .reissuedAt = ago(std::chrono::minutes(1))})});
    open("/home");
    HomeScreen* home = nullptr;
    ASSERT_TRUE(runLoopUntil([&] {
        auto* shell = qobject_cast<MainShell*>(navigator->currentPage());
        // The screen is looked up by hand, as HomeScreenTest's home() is not available here. The
        // wait ends only when the pointer is set, so it can be used below.
        home = shell ? qobject_cast<HomeScreen*>(shell->pageView()->page(0)) : nullptr;
        return home != nullptr;
    }));
    tap(home->findChild<ConnectionButton*>("ConnectionButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->title(), texts().alertTitle());
    EXPECT_EQ(alert()->message(), texts().keyReissuedMessage());
    // The order counts too: website, bot, then entering the key by hand.
    EXPECT_EQ(alertLabels(), (QStringList{texts().toWebsite(), texts().inBot(), texts().authEnterKeyManually()}));
    // No error code is left behind, so the general error dialog has nothing to show after this
    // one, and the service has had no connect call.
    EXPECT_FALSE(connectionState().errorCode().has_value());
    EXPECT_TRUE(world.service->connectCalls.empty());
}

}  // namespace
}  // namespace tovra::test
