/*
 * Tests the page that lists the keys. Keys are seeded through the fixture, the page is opened at
 * /keys, and widgets are then found by object name or dynamic property. Taps change the holders
 * behind the page, and the cards follow on a later loop turn, so checks on a changed card wait
 * with runLoopUntil. A card is looked up by key id at each use instead of being kept, and the
 * waits allow for it being absent for a while. Server answers must be scripted before the step
 * that asks for them.
 */
#include "keys_ui_fixture.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/mobile/screens/keys/keys_screen.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/blocked_folder.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QFontMetricsF>
#include <QVariantAnimation>

#include <cmath>
#include <vector>
#include <memory>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class KeysScreenTest : public KeysUiTest {
protected:
    KeysScreen* screen() const { return top<KeysScreen>(); }
    void openScreen() {
        open("/keys");
        // Ready means that either the empty text shows or at least one card exists, since the page
        // settles into one of the two.
        ASSERT_TRUE(runLoopUntil([this] { return screen() && (shownChild<PaintedText>(screen(), "emptyText") || !screen()->cards().isEmpty()); }));
    }
    QWidget* card(const std::string& id) const {
        for (QWidget* candidate : screen()->cards())
            if (candidate->property("keyId").toString().toStdString() == id) return candidate;
        return nullptr;
    }
    QString statusOf(const std::string& id) const {
        QWidget* found = card(id);
        if (!found) return {};
        // The status can be a PaintedText or another widget; the latter is read through its "text"
        // property, and a missing widget or property gives an empty string.
        QWidget* status = found->findChild<QWidget*>("statusText");
        if (auto* text = qobject_cast<PaintedText*>(status)) return text->text();
        return status ? status->property("text").toString() : QString();
    }
    bool lampLit(const std::string& id) const {
        QWidget* lamp = card(id) ? card(id)->findChild<QWidget*>("lamp") : nullptr;
        return lamp && lamp->property("lit").toBool();
    }
    // The card and its default button have to exist; a missing label alone gives an empty string.
    QString defaultLabel(const std::string& id) const {
        auto* label = card(id)->findChild<QWidget*>("defaultButton")->findChild<PaintedText*>("label");
        return label ? label->text() : QString();
    }
};

TEST_F(KeysScreenTest, EmptyListShowsTheEmptyViewAndThePlusLeadsToSignIn) {
    openScreen();
    const PaintedText* empty = shownChild<PaintedText>(screen(), "emptyText");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), AppLocalizations::of().noKeysYet());
    tap(screen()->findChild<HeaderIconButton*>("addButton"));
    ASSERT_TRUE(runLoopUntil([this] { return navigator->currentLocation() == "/auth"; }));
}

TEST_F(KeysScreenTest, CardsShowDefaultAndConnectionState) {
    const auto& t = AppLocalizations::of();
    // Names of one and two letters make links that differ in user id as well as host, as
    // vlessLink() takes the id's ending from the length.
    const std::string first = seedKey(vlessLink("a"), "First");
    const std::string second = seedKey(vlessLink("bb"), "Second");
    openScreen();
    ASSERT_EQ(screen()->cards().size(), 2);
    // No stored default: the first key is it, and its button does nothing.
    EXPECT_EQ(defaultLabel(first), t.defaultKey());
    EXPECT_EQ(defaultLabel(second), t.setAsDefault());
    tap(card(first)->findChild<QWidget*>("defaultButton"));
    runLoopFor(30ms);
    // The first key is the default by fallback, so a tap on it must not write a stored default.
    EXPECT_FALSE(keys().defaultKeyId.has_value());
    tap(card(second)->findChild<QWidget*>("defaultButton"));
    ASSERT_TRUE(runLoopUntil([&] { return keys().defaultKeyId == second; }));
    ASSERT_TRUE(runLoopUntil([&] { return card(second) && defaultLabel(second) == t.defaultKey(); }));
    EXPECT_EQ(defaultLabel(first), t.setAsDefault());

    EXPECT_FALSE(lampLit(first));
    EXPECT_EQ(statusOf(first), t.disconnected());
    ASSERT_TRUE(connectKey(second));
    ASSERT_TRUE(runLoopUntil([&] { return card(second) && lampLit(second); }));
    EXPECT_EQ(statusOf(second), "bb.example.invalid:443");
    EXPECT_FALSE(lampLit(first));
    EXPECT_EQ(statusOf(first), t.disconnected());
}

// A new default the disk refuses says so as a refused rename does, and the
// cards show the default that stays stored.
TEST_F(KeysScreenTest, ADefaultTheDiskRefusesSaysSoAndTheEarlierOneStays) {
    const auto& t = AppLocalizations::of();
    const std::string first = seedKey(vlessLink("a"), "First");
    const std::string second = seedKey(vlessLink("bb"), "Second");
    openScreen();
    {
        // The guard lives for this scope alone, so the error is awaited inside it and the closing
        // steps run after it is gone.
        BlockedFolder blocked(storeDir.path());
        ASSERT_TRUE(blocked.ok());
        tap(card(second)->findChild<QWidget*>("defaultButton"));
        ASSERT_TRUE(runLoopUntil([&] { return dialogText() == t.error() + "\n\n" + t.somethingWentWrong(); }));
    }
    clickDialogButton(t.closeAction());
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_FALSE(keys().defaultKeyId.has_value());
    ASSERT_TRUE(runLoopUntil([&] { return card(first) && defaultLabel(first) == t.defaultKey(); }));
    EXPECT_EQ(defaultLabel(second), t.setAsDefault());
    EXPECT_EQ(navigator->currentLocation(), "/keys");
}

TEST_F(KeysScreenTest, RefreshRunsOncePerKeyAtATime) {
    allowDomains({"127.0.0.1"});
    // The screen keeps the mask choice loaded; a known token asks for no refresh.
    server->script(Json::array({route("GET", "/api/user_sni", Json::array({answer(200, {{"auto", true}})}))}));
    const std::string id = seedKey(serveSubscription("refreshTok", {"one"}), "Sub");
    // Leaves out what seeding has fetched, so that before + 1 counts the refresh alone.
    const std::size_t before = server->requestsTo("/sub/refreshTok").size();
    // The 200 ms delay keeps the refresh running while the second tap lands, and the new server
    // name shows that the answer was applied.
    server->script(Json::array({route("GET", "/sub/refreshTok",
                                      Json::array({Json{{"status", 200}, {"body", vlessLink("two") + "\n"}, {"delay_ms", 200}}}))}));
    openScreen();
    tap(card(id)->findChild<QWidget*>("refreshButton"));
    ASSERT_TRUE(screen()->isRefreshing(id));
    // The card now shows the spinner; a second press is ignored.
    tap(card(id)->findChild<QWidget*>("refreshButton"));
    ASSERT_TRUE(runLoopUntil([&] { return !screen()->isRefreshing(id); }, 10s));
    EXPECT_EQ(server->requestsTo("/sub/refreshTok").size(), before + 1);
    EXPECT_EQ(keys().keyById(id)->vlessStatics().at(0).address(), "two.example.invalid");
    EXPECT_EQ(dialog(), nullptr);
}

// A card holds no copy of the servers the key had when it was made (its
// refresh reads the key at the tap): a whole subscription's former list
// would stay alive for as long as the page shows.
TEST_F(KeysScreenTest, CardsKeepNoCopyOfAKeysFormerServers) {
    allowDomains({"127.0.0.1"});
    server->script(Json::array({route("GET", "/api/user_sni", Json::array({answer(200, {{"auto", true}})}))}));
    const std::string id = seedKey(serveSubscription("heldTok", {"one"}), "Sub");
    openScreen();
    ASSERT_NE(card(id), nullptr);
    // A weak pointer watches the list without keeping it alive; it expires when the last owner
    // lets go.
    const std::weak_ptr<const std::vector<VlessStatic>> former = keys().keyById(id)->vlessStatics().shared();
    {
        // These copies end with the scope. A copy still alive at the wait below could itself keep
        // the former list, and the test would fail for its own sake.
        const VpnKey key = *keys().keyById(id);
        std::vector<VlessStatic> servers = key.vlessStatics();
        servers.push_back(servers.front().withAddress("two.example.invalid"));
        runTask(container->notifier(vpnKeysProvider).updateKey(key.withStatics(servers)));
    }
    ASSERT_EQ(keys().keyById(id)->vlessStatics().size(), 2u);
    EXPECT_TRUE(runLoopUntil([&] { return former.expired(); }, 10s));
}

TEST_F(KeysScreenTest, OpenShowsTheKeyDetails) {
    const std::string id = seedKey(vlessLink("a"));
    openScreen();
    tap(card(id)->findChild<QWidget*>("openButton"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == QString::fromStdString("/keys/" + id); }));
}

TEST_F(KeysScreenTest, OnlyATitleWiderThanItsRoomScrolls) {
    const std::string shortId = seedKey(vlessLink("a"), "Short");
    // Sixty wide letters overflow the card's title room, while "Short" fits.
    const std::string longId = seedKey(vlessLink("b"), std::string(60, 'W'));
    openScreen();
    auto* still = card(shortId)->findChild<MarqueeText*>();
    auto* moving = card(longId)->findChild<MarqueeText*>();
    ASSERT_TRUE(still && moving);
    EXPECT_FALSE(still->isScrolling());
    ASSERT_TRUE(moving->isScrolling());
    const qreal width = moving->_measureSize().width();
    EXPECT_GT(width, moving->width());
    const auto* cycle = moving->findChild<QVariantAnimation*>();
    ASSERT_NE(cycle, nullptr);
    // One cycle moves the text and the gap after it at a fixed speed, so the time grows in step
    // with the title's width.
    EXPECT_EQ(cycle->duration(), static_cast<int>(std::lround((width + MarqueeText::kGap) * MarqueeText::kMsPerPixel)));
}

}  // namespace
}  // namespace tovra::test
