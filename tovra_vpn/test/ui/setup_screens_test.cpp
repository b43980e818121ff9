/*
 * Puts the setup menu on screen by itself, on the context of a real navigator, and checks its
 * rows, the pages they open, and where its footer and chevrons land in both layout directions. A
 * fake split-tunnelling source is handed in through a provider override and kept by the test too,
 * so a test can change its answers or hold its waits while the menu is up. Taps are judged by the
 * navigator's location and depth, which start from "/about" at depth one. Painting is judged by
 * rendering a widget into an image and reading pixels back.
 */
#include "screens_fixture.h"

#include "tovra_vpn/presentation/mobile/screens/setup/setup_screen.h"
#include "tovra_vpn/presentation/mobile/screens/setup/split_tunneling_menu_source.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "support/run_task.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace tovra::test {
namespace {

// The split-tunnelling holder as the menu sees it, with its load and its
// marking held until the test lets them go.
class FakeSplitSource : public SplitTunnelingMenuSource {
public:
    QCoro::Task<void> loaded() override {
        // The call is counted before any waiting. With loadDone true the loop is skipped and the
        // task ends without suspending; otherwise it looks at the flag again about every
        // millisecond of the system clock, so a test needs to run the event loop for a release to
        // be noticed.
        ++loads;
        while (!loadDone) co_await UiClock::system().sleep(std::chrono::milliseconds(1));
    }
    bool hasApps() const override { return apps; }
    bool introSeen() const override { return seen; }
    QCoro::Task<void> markIntroSeen() override {
        while (!markDone) co_await UiClock::system().sleep(std::chrono::milliseconds(1));
        // Set after the wait, so while markDone is false the introduction still counts as unseen,
        // even though marking has been asked for.
        seen = true;
    }
    bool apps = false;
    bool seen = false;
    // Both gates start open: a test that leaves them alone gets a source whose two tasks finish
    // without a wait.
    bool loadDone = true;
    bool markDone = true;
    int loads = 0;
};

class SetupScreenTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        source = std::make_shared<FakeSplitSource>();
        // The override joins the list before restart(), and the navigator is made last, so that a
        // menu built on its context finds this fake rather than the real source.
        extraOverrides.push_back(splitTunnelingMenuSourceProvider.overrideWithValue(source));
        restart();
        makeNavigator().go("/about");
    }
    void TearDown() override {
        // The menu was built on the navigator's context, so it has to go before the base class
        // takes its own state down. Left to the destructor, it would outlive that.
        menu.reset();
        ScreensTest::TearDown();
    }
    SetupScreen& showMenu(QSize size = {393, 600}) {
        // The new menu is built before the assignment destroys the old one. References and row
        // pointers taken from an earlier showMenu() dangle from here on.
        menu = std::make_unique<SetupScreen>(navigator->context());
        menu->resize(size);
        menu->show();
        // Lets the pending show and layout events through, so that geometry read by the caller is
        // the laid-out one.
        QApplication::processEvents();
        return *menu;
    }
    // Finds a row by its exact shown title, and gives null when there is none. The tests pass the
    // result straight on, so a changed title needs changing here too.
    SetupMenuRow* row(const QString& title) {
        for (auto* candidate : menu->rows())
            if (candidate->title() == title) return candidate;
        return nullptr;
    }

    std::shared_ptr<FakeSplitSource> source;
    std::unique_ptr<SetupScreen> menu;
};

TEST_F(SetupScreenTest, RowsOpenTheirPagesOnTopOfTheShell) {
    SetupScreen& screen = showMenu();
    QStringList titles;
    for (auto* candidate : screen.rows()) titles << candidate->title();
    EXPECT_EQ(titles, (QStringList{"Manage keys", "Split Tunneling", "Usage stats", "Settings", "Support",
                                   "Invite friends", "About project"}));
    const std::vector<std::pair<QString, QString>> targets = {
        {"Manage keys", "/keys"}, {"Usage stats", "/usage-stats"}, {"Settings", "/settings"},
        {"Support", "/support"},  {"Invite friends", "/invite-friends"}, {"About project", "/about"},
    };
    for (const auto& [title, path] : targets) {
        // go() brings the stack back to a single page, so the tapped row's page makes a depth of
        // exactly 2. The menu is owned by the test, not by the stack, and survives this.
        navigator->go("/about");
        tap(row(title));
        ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == path; })) << title.toStdString();
        // For "About project" the location is "/about" even before the tap, so there the depth is
        // what shows that a page was pushed.
        EXPECT_EQ(navigator->depth(), 2) << title.toStdString();
    }
    EXPECT_EQ(row("Split Tunneling")->iconSize(), 36);
    EXPECT_EQ(row("Manage keys")->iconSize(), 50);
}

TEST_F(SetupScreenTest, WithoutSplitTunnellingTheFirstGroupHasFourRows) {
    // Has to be set before showMenu(), as the rows are read from the menu built next.
    splitTunnelingAvailable = false;
    SetupScreen& screen = showMenu();
    QStringList titles;
    for (auto* candidate : screen.rows()) titles << candidate->title();
    EXPECT_EQ(titles, (QStringList{"Manage keys", "Usage stats", "Settings", "Support", "Invite friends", "About project"}));
    // The 30 px gap still separates the groups.
    EXPECT_EQ(row("Invite friends")->geometry().top() - row("Support")->geometry().bottom() - 1, 30);
}

TEST_F(SetupScreenTest, SplitTunnellingOpensTheIntroductionOnceMarkedSeenFirst) {
    struct Row {
        const char* name;
        bool apps;
        bool seen;
        const char* opened;
        bool seenAfter;
    };
    // Stored applications skip the introduction even when it was never seen, and leave the seen
    // flag as it was. With neither, the introduction opens and the flag turns true. A flag already
    // set leads straight to the applications.
    const std::vector<Row> rows = {
        {"nothing stored, never seen", false, false, "/split-tunneling", true},
        {"applications stored, never seen", true, false, "/split-tunneling/apps", false},
        {"seen before", false, true, "/split-tunneling/apps", true},
    };
    for (const auto& c : rows) {
        source->apps = c.apps;
        source->seen = c.seen;
        navigator->go("/about");
        SetupScreen& screen = showMenu();
        tap(row("Split Tunneling"));
        ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == c.opened; })) << c.name;
        // Read as soon as the location matches, with no further turn of the loop. In the first
        // case this passes only if the marking had finished by the time the page was opened.
        EXPECT_EQ(source->seen, c.seenAfter) << c.name;
        Q_UNUSED(screen);
    }
    // Back from the introduction, the next tap opens the settings.
    source->apps = false;
    source->seen = false;
    navigator->go("/about");
    showMenu();
    tap(row("Split Tunneling"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/split-tunneling"; }));
    // The same menu and source stay in use: the first tap set the seen flag, and that alone sends
    // the second tap to the applications page.
    navigator->pop();
    tap(row("Split Tunneling"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/split-tunneling/apps"; }));
}

TEST_F(SetupScreenTest, AMenuGoneWhileWaitingPushesNothing) {
    for (const bool duringLoad : {true, false}) {
        navigator->go("/about");
        source->seen = false;
        source->apps = false;
        // In the first pass the tap is held in loaded(). In the second, loading finishes at once
        // and the tap is held in markIntroSeen(), since markDone is false in both.
        source->loadDone = !duringLoad;
        source->markDone = false;
        showMenu();
        tap(row("Split Tunneling"));
        // Gives the tap time to reach its wait before the menu is destroyed under it.
        runLoopFor(std::chrono::milliseconds(20));
        menu.reset();
        // Both gates open now, so whatever is still waiting could run to its end. The 50 ms that
        // follow span many of the fake's 1 ms polls, enough for a stray push to show.
        source->loadDone = true;
        source->markDone = true;
        runLoopFor(std::chrono::milliseconds(50));
        EXPECT_EQ(navigator->currentLocation(), "/about") << duringLoad;
        EXPECT_EQ(navigator->depth(), 1) << duringLoad;
    }
}

TEST_F(SetupScreenTest, TheVersionFooterSitsAtTheFootOrComesLastWhenTheMenuScrolls) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Set before the menu is built, so it is laid out in this direction from the start.
        QApplication::setLayoutDirection(direction);
        SetupScreen& high = showMenu({393, 900});
        auto* footer = high.content()->findChild<QWidget*>("VersionFooter");
        ASSERT_NE(footer, nullptr);
        auto* area = qobject_cast<QScrollArea*>(high.content());
        ASSERT_NE(area, nullptr);
        // A y equal to the footer's height is one past its last line. Mapped into the scroll area
        // it must equal the viewport's height, so no gap is left below.
        EXPECT_EQ(footer->mapTo(area, QPoint(0, footer->height())).y(), area->viewport()->height()) << direction;
        // Chevrons point to the end of the line: right, or left in right-to-left.
        SetupMenuRow* first = high.rows().front();
        const QRectF chevron = first->chevronRect();
        const QRectF title = first->titleRect();
        EXPECT_EQ(direction == Qt::LeftToRight ? chevron.left() > title.left() : chevron.right() < title.right(), true);
        // On the shell's page colour, as the menu is shown.
        QImage image(first->size(), QImage::Format_ARGB32);
        // DrawChildren alone leaves out the row's own background, and a new QImage holds undefined
        // pixels, so the fill supplies what lies behind the row.
        image.fill(AppColors::accentBlue);
        first->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The probes sit just inside the chevron's box. For a box from x 340 to 350, left-to-right
        // takes the tip at 349 and the back at 341; right-to-left takes 340 and 349.
        const int tipX = direction == Qt::LeftToRight ? static_cast<int>(chevron.right()) - 1
                                                      : static_cast<int>(chevron.left());
        const int backX = direction == Qt::LeftToRight ? static_cast<int>(chevron.left()) + 1
                                                       : static_cast<int>(chevron.right()) - 1;
        const int midY = static_cast<int>(chevron.center().y());
        auto white = [&](int x, int y) {
            const QRgb c = image.pixel(x, y);
            return qRed(c) > 128 && qGreen(c) > 128;
        };
        // A chevron has ink at its tip half way down, none in the tip's upper corner, and ink in
        // the upper corner at the back. One drawn the wrong way round fails these.
        EXPECT_TRUE(white(tipX, midY)) << direction;
        EXPECT_FALSE(white(tipX, static_cast<int>(chevron.top()) + 1)) << direction;
        EXPECT_TRUE(white(backX, static_cast<int>(chevron.top()) + 1)) << direction;

        // Replaces the tall menu: high, footer, area and first must not be used below this.
        SetupScreen& low = showMenu({393, 300});
        auto* lowArea = qobject_cast<QScrollArea*>(low.content());
        auto* lowFooter = low.content()->findChild<QWidget*>("VersionFooter");
        EXPECT_GT(lowArea->verticalScrollBar()->maximum(), 0) << direction;
        // QRect::bottom() is the last line inside, so in content 640 px high the footer must end
        // at 639.
        EXPECT_EQ(lowFooter->geometry().bottom(), lowArea->widget()->height() - 1) << direction;
    }
}

// The footer draws its version as other lines are drawn, in the pixel font
// at the footer's size (whose digits read as themselves there), at the left
// edge in either direction.
TEST_F(SetupScreenTest, TheVersionFooterDrawsItsVersionInThePixelFontAtTheLeftEdge) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        SetupScreen& menu = showMenu({393, 900});
        auto* footer = menu.content()->findChild<QWidget*>("VersionFooter");
        ASSERT_NE(footer, nullptr);
        QImage shown(footer->size(), QImage::Format_ARGB32);
        shown.fill(AppColors::accentBlue);
        footer->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage expected(footer->size(), QImage::Format_ARGB32);
        expected.fill(AppColors::accentBlue);
        {
            // The inner scope ends the painter before the image is compared.
            QPainter painter(&expected);
            painter.setFont(AppFonts::versionFooter());
            painter.setPen(AppColors::color(AppColors::white));
            // Under a right-to-left painter Qt would mirror AlignLeft to the right edge, so the
            // direction is fixed.
            painter.setLayoutDirection(Qt::LeftToRight);
            // The text is centred in the footer's height less 12 px: in a footer 40 px high,
            // around y 14 instead of 20.
            painter.drawText(QRectF(16, 0, footer->width() - 16, footer->height() - 12),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(SetupScreen::kVersionText));
        }
        EXPECT_EQ(shown, expected) << direction;
        // Its ink starts 16 px in, past the v's side bearing of under a pixel.
        int left = shown.width();
        // Looks for the leftmost pixel that differs from the fill. The search starts from the
        // image's width, so a footer with nothing drawn fails the upper bound below.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != QColor(AppColors::accentBlue).rgb()) left = std::min(left, x);
        EXPECT_GE(left, 16) << direction;
        EXPECT_LE(left, 17) << direction;
    }
}

}  // namespace
}  // namespace tovra::test
