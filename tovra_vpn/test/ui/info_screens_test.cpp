#include "screens_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/mobile/screens/about/about_screen.h"
#include "tovra_vpn/presentation/mobile/screens/beta_version/beta_version_screen.h"
#include "tovra_vpn/presentation/mobile/screens/invite_friends/invite_friends_screen.h"
#include "tovra_vpn/presentation/mobile/screens/my_devices/my_devices_screen.h"
#include "tovra_vpn/presentation/mobile/screens/support/support_screen.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QTest>

namespace tovra::test {
namespace {

using InfoScreensTest = ScreensTest;

// Publishes `links` from the stand-in backend and waits until the holder has them.
void publishLinks(StandinProcess& server, ProviderContainer& container, Json links, const std::string& supportLink) {
    // The route is scripted with a single 200 answer, so each call of this helper is good for one
    // fetch of the links.
    server.script(Json::array({route("GET", "/api/app_links", Json::array({answer(200, std::move(links))}))}));
    runTask(container.notifier(linksProvider).fetch());
    // ASSERT_EQ leaves the function by a plain return, which is why the helper is void. It ends
    // the helper alone, not the calling test.
    ASSERT_EQ(container.read(linksProvider).supportLink, supportLink);
}

// The busy state belongs to the screen and not to a button: the first tap blocks a second tap on
// the same button and a tap on the other one.
TEST_F(InfoScreensTest, SupportButtonsOpenTheirLinksAndIgnoreTapsWhileBusy) {
    publishLinks(*server, *container,
                 {{"support_link", "https://t.me/help_bot"}, {"support_site", "https://help.example/center"}},
                 "https://t.me/help_bot");
    makeNavigator().go("/support");
    auto* screen = top<SupportScreen>();
    ASSERT_NE(screen, nullptr);
    tap(shownChild<PixelLinkButton>(screen, "TelegramButton"));
    tap(shownChild<PixelLinkButton>(screen, "TelegramButton"));
    tap(shownChild<PixelLinkButton>(screen, "WebButton"));
    EXPECT_EQ(launcher.opened, QStringList{"https://t.me/help_bot"});
    EXPECT_TRUE(screen->isBusy());
    // 799 ms and then 1 ms pin the busy period to exactly 800 ms: one millisecond before its end a
    // tap is still dropped.
    time->advance(std::chrono::milliseconds(799));
    tap(shownChild<PixelLinkButton>(screen, "WebButton"));
    EXPECT_EQ(launcher.opened.size(), 1);
    time->advance(std::chrono::milliseconds(1));
    // Waits through the event loop, so the test does not rely on the flag being cleared inside
    // advance() itself.
    EXPECT_TRUE(runLoopUntil([&] { return !screen->isBusy(); }));
    tap(shownChild<PixelLinkButton>(screen, "WebButton"));
    EXPECT_EQ(launcher.opened, (QStringList{"https://t.me/help_bot", "https://help.example/center"}));
    // The accepted tap began a busy period of its own, which is brought to its end before the
    // fixture goes away.
    time->advance(std::chrono::milliseconds(800));
    EXPECT_TRUE(runLoopUntil([&] { return !screen->isBusy(); }));
}

// The javascript, file and plain http links are refused, while the tg link is opened. A refused
// tap still makes the support screen busy for 800 ms, after which the next button can be tried.
TEST_F(InfoScreensTest, HarmfulLinksFromTheBackendAreRefusedAndTheButtonsRecover) {
    publishLinks(*server, *container,
                 {{"support_link", "javascript:alert(document.cookie)"}, {"support_site", "file:///C:/Windows/run.bat"},
                  {"tgk_link", "http://news.example"}, {"bot_link", "tg://resolve?domain=bot"}},
                 "javascript:alert(document.cookie)");
    makeNavigator().go("/support");
    auto* support = top<SupportScreen>();
    // Each button gets a full busy period of its own. Without the advance and the wait, the tap on
    // the second button would be dropped as busy and would prove nothing about its link.
    for (PixelLinkButton* button :
         {shownChild<PixelLinkButton>(support, "TelegramButton"), shownChild<PixelLinkButton>(support, "WebButton")}) {
        tap(button);
        EXPECT_TRUE(support->isBusy());
        time->advance(std::chrono::milliseconds(800));
        EXPECT_TRUE(runLoopUntil([&] { return !support->isBusy(); }));
    }
    navigator->go("/about");
    auto* about = top<AboutScreen>();
    // Guards the fixed indexes below: a shorter list ends the test here instead of being read past
    // its end.
    ASSERT_EQ(about->tiles().size(), 6);
    tap(about->tiles()[0]);  // the news channel: plain http
    tap(about->tiles()[1]);  // the bot
    // The list covers the whole test, so the one entry also shows that neither support button
    // opened anything. The clock was not advanced between the two tiles: a refused tile does not
    // hold up the next.
    EXPECT_EQ(launcher.opened, QStringList{"tg://resolve?domain=bot"});
}

TEST_F(InfoScreensTest, ASupportPageClosedWhileBusyIsNotTouchedAfterwards) {
    // A page has to lie under the support page, so that the pop has somewhere to return to.
    makeNavigator().go("/about");
    startDetached(navigator->push("/support"), "test");
    auto* screen = top<SupportScreen>();
    ASSERT_NE(screen, nullptr);
    tap(shownChild<PixelLinkButton>(screen, "TelegramButton"));
    navigator->pop();
    // Lets the event loop finish the removal of the page before the clock reaches the end of the
    // busy period. In the reverse order the 800 ms could run out while the page still exists, and
    // the case would not be tested.
    runLoopFor(std::chrono::milliseconds(20));
    time->advance(std::chrono::milliseconds(800));
    // Getting here without a crash is the larger part of the check; the location shows that the
    // late end of the busy period moved nothing.
    EXPECT_EQ(navigator->currentLocation(), "/about");
}

TEST_F(InfoScreensTest, AboutTilesFollowTheWindowShapeAndTheNewestLinks) {
    using Cell = AboutScreen::Cell;
    // Turns the grid into nested pairs of tile index and stretch, which compare with == and can be
    // written as literals. Index -1 is a cell without a tile.
    auto cells = [](int count, int columns) {
        std::vector<std::vector<std::pair<int, int>>> rows;
        for (const auto& row : AboutScreen::gridRows(count, columns)) {
            rows.emplace_back();
            for (const Cell& cell : row) rows.back().push_back({cell.tile, cell.stretch});
        }
        return rows;
    };
    using Rows = std::vector<std::vector<std::pair<int, int>>>;
    EXPECT_EQ(cells(6, 2), (Rows{{{0, 1}, {1, 1}}, {{2, 1}, {3, 1}}, {{4, 1}, {5, 1}}}));
    // Two tiles are left for a row of four, so two empty cells of stretch 1 fill it up and the
    // tiles keep the column width of the row above.
    EXPECT_EQ(cells(6, 4), (Rows{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{4, 1}, {5, 1}, {-1, 1}, {-1, 1}}}));
    // One tile is left for a row of two. It is centred: stretches 1, 2 and 1 make 4 parts, of
    // which the tile takes the middle 2, half the width, as wide as a tile of a full row.
    EXPECT_EQ(cells(5, 2), (Rows{{{0, 1}, {1, 1}}, {{2, 1}, {3, 1}}, {{-1, 1}, {4, 2}, {-1, 1}}}));

    auto& nav = makeNavigator();
    nav.go("/about");
    EXPECT_EQ(top<AboutScreen>()->columns(), 2);
    // A square window still counts as narrow: four columns need a width greater than the height.
    nav.resize(600, 600);  // as wide as high
    QApplication::processEvents();
    EXPECT_EQ(top<AboutScreen>()->columns(), 2);
    nav.resize(800, 600);
    QApplication::processEvents();
    EXPECT_EQ(top<AboutScreen>()->columns(), 4);
    // The list is read again after the resize, and once more after the new links, so no tile
    // pointer from before a change is used.
    auto tiles = top<AboutScreen>()->tiles();
    ASSERT_EQ(tiles.size(), 6);
    // In four columns tile 4 starts the second row under tile 0 and tile 5 stands under tile 1.
    // Equal widths show that the empty cells hold their share of the row.
    EXPECT_EQ(tiles[4]->geometry().left(), tiles[0]->geometry().left());
    EXPECT_EQ(tiles[5]->geometry().left(), tiles[1]->geometry().left());
    EXPECT_EQ(tiles[4]->width(), tiles[0]->width());

    // Published while the page is already open: the tap must use the link that is current at that
    // moment, not the one known when the page was built.
    publishLinks(*server, *container, {{"faq_link", "https://faq.example/new"}, {"support_link", "https://t.me/s"}},
                 "https://t.me/s");
    tiles = top<AboutScreen>()->tiles();
    tap(tiles[4]);
    EXPECT_EQ(launcher.opened, QStringList{"https://faq.example/new"});
}

// A title of two lines makes its tile taller, not its icon higher: the
// icons of a row stand on one line, in both grids.
TEST_F(InfoScreensTest, TheIconsOfARowOfAboutTilesStandOnOneLine) {
    auto& nav = makeNavigator();
    nav.go("/about");
    // The first window is higher than wide and gives two columns, the second is wider than high
    // and gives four.
    for (const QSize window : {QSize(393, 752), QSize(800, 600)}) {
        SCOPED_TRACE(window.width());
        nav.resize(window);
        QApplication::processEvents();
        auto* about = top<AboutScreen>();
        const auto tiles = about->tiles();
        ASSERT_EQ(tiles.size(), 6);
        // The first row must mix a title of two lines with one of a single line; with equal titles
        // the heights would agree without any alignment.
        ASSERT_TRUE(tiles[0]->text().contains('\n'));
        ASSERT_FALSE(tiles[1]->text().contains('\n'));
        // Compares tiles 1 to columns - 1 with tile 0, all mapped to the screen's coordinates: one
        // comparison in two columns, three in four.
        const int columns = about->columns();
        for (int i = 1; i < columns; ++i)
            EXPECT_EQ(tiles[i]->mapTo(about, QPoint(0, 0)).y(), tiles[0]->mapTo(about, QPoint(0, 0)).y()) << i;
    }
}

// The shortcut arrow at the icon's start corner is mirrored with the
// layout, as every arrow is.
TEST_F(InfoScreensTest, TheAboutShortcutArrowIsMirroredRightToLeft) {
    // No icon and no title: the arrow alone.
    AboutTile tile("assets/no-such-icon.png", QString());
    tile.resize(151, tile.sizeHint().height());
    const QImage ltr = grabImage(tile);
    tile.setLayoutDirection(Qt::RightToLeft);
    const QImage rtl = grabImage(tile);
    // Scaled without smoothing, the mirrored arrow may take other source
    // pixels than an exact mirror image; it is not the arrow unmirrored.
    const QRgb face = ltr.pixel(0, 0);
    // Both pictures are measured against the same background colour, the corner pixel of the
    // left-to-right one, so the two rectangles can be compared.
    const QRect ltrInk = inkBounds(ltr, face);
    const QRect rtlInk = inkBounds(rtl, face);
    ASSERT_FALSE(ltrInk.isEmpty());
    ASSERT_EQ(rtlInk.size(), ltrInk.size());
    // Mirroring moves column x to width - 1 - x, so the old right edge becomes the new left edge.
    // In this tile of 151 pixels, ink ending at column 30 would start at column 120.
    EXPECT_EQ(rtlInk.left(), tile.width() - 1 - ltrInk.right());
    // The place alone would also fit an arrow that was moved but not turned, hence the comparison
    // of the pixels inside the two rectangles.
    EXPECT_NE(rtl.copy(rtlInk), ltr.copy(ltrInk));
}

TEST_F(InfoScreensTest, InviteOpensTheDashboardOfTheMakersSite) {
    makeNavigator().go("/invite-friends");
    auto* screen = top<InviteFriendsScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(InviteFriendsScreen::dashboardLink().endsWith("/ru"));
    EXPECT_TRUE(InviteFriendsScreen::dashboardLink().startsWith("https://"));
    EXPECT_EQ(screen->content()->findChildren<QWidget*>("FeatureRow").size(), 3);
    tap(screen->content()->findChild<QWidget*>("DashboardButton"));
    // The tap is compared with the whole link, while the checks above fix just its scheme and its
    // ending.
    EXPECT_EQ(launcher.opened, QStringList{InviteFriendsScreen::dashboardLink()});
}

TEST_F(InfoScreensTest, TheBetaButtonOpensSupportOnlyForACompletedTap) {
    publishLinks(*server, *container, {{"support_link", "https://t.me/beta_help"}}, "https://t.me/beta_help");
    makeNavigator().go("/beta-version");
    auto* button = top<BetaVersionScreen>()->content()->findChild<BetaSupportButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), "message support");
    const QPoint inside = button->rect().center();
    // Press, drag out and release are sent one by one, since a finished click could not show that
    // leaving the button cancels it.
    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(button->isPressed());
    // Built by hand so that the event carries the left button as held. At y = -40 the pointer is
    // above the button's top edge.
    QMouseEvent drag(QEvent::MouseMove, QPointF(inside.x(), -40), button->mapToGlobal(QPointF(inside.x(), -40)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(button, &drag);
    EXPECT_FALSE(button->isPressed());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(inside.x(), -40));
    EXPECT_TRUE(launcher.opened.isEmpty());
    // The cancelled press must leave nothing behind: a complete tap right after it opens the link.
    tap(button);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(launcher.opened, QStringList{"https://t.me/beta_help"});
}

TEST_F(InfoScreensTest, DevicesShowTheirSlotsAndUnlinkButtonsThatNeverReact) {
    // 12 of 10 would be 1.2; the fraction stops at 1.0 while the label keeps the true numbers.
    SlotProgress over(12, 10);
    EXPECT_DOUBLE_EQ(over.fraction(), 1.0);
    EXPECT_EQ(over.label(), "12/10");
    // A limit of zero must not be divided by; the fraction is defined as 0.
    SlotProgress none(0, 0);
    EXPECT_DOUBLE_EQ(none.fraction(), 0.0);
    SlotProgress three(3, 10);
    three.resize(300, 37);
    // 3 of 10 fills 0.3 * 300 = 90 pixels, centred: (300 - 90) / 2 = 105 is the left edge.
    EXPECT_EQ(three.fillRect(), QRectF(105, 0, 90, 37));
    EXPECT_EQ(three.label(), "3/10");

    makeNavigator().go("/my-devices");
    auto* screen = top<MyDevicesScreen>();
    ASSERT_EQ(screen->content()->findChildren<QWidget*>("DeviceCard").size(), 3);
    const auto buttons = screen->content()->findChildren<PixelActionButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // The cards show an unlink button that is neither active nor enabled, so it cannot be clicked.
    for (auto* button : buttons) {
        EXPECT_EQ(button->text(), "unlink");
        EXPECT_FALSE(button->isActive());
        EXPECT_FALSE(button->isEnabled());
    }
}

TEST_F(InfoScreensTest, EveryRouteOfThisMenuOpensItsScreen) {
    auto& nav = makeNavigator();
    for (const char* path : {"/settings", "/settings/language", "/about", "/support", "/beta-version", "/invite-friends",
                             "/usage-stats", "/my-devices"}) {
        nav.go(path);
        QWidget* page = nav.currentPage();
        ASSERT_NE(page, nullptr) << path;
        // The cast is compared as a bool so that a failure can print the class of the page that
        // was opened instead.
        EXPECT_EQ(qobject_cast<ScreenPage*>(page) != nullptr, true) << path << " " << page->metaObject()->className();
        EXPECT_EQ(nav.currentLocation(), path);
    }
}

}  // namespace
}  // namespace tovra::test
