/*
 * Checks the page frame and the parts of its header by geometry and by pixels, mostly in both
 * layout directions. Measurements are taken from the start edge, so one expected number serves
 * both directions: left to right it is the left distance, right to left the distance from the
 * right edge. Back navigation is tried with real clicks on pages that a navigator shows.
 */
#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/frame/header_back_button_spacer.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/frame/header_title.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

namespace tovra::test {
namespace {

using PageFrameTest = UiTest;

// Columns of the arrow box that hold white pixels, left to right.
std::vector<int> whiteCountByColumn(const QImage& image) {
    // One entry per column, with index 0 at the left. A pixel counts as white when red and green
    // are both above 200, which leaves out the dark edge pixels of smoothing.
    std::vector<int> counts(image.width(), 0);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200) ++counts[x];
    return counts;
}

TEST_F(PageFrameTest, TheBackArrowPointsBackInEitherDirection) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QImage image(BackArrowIcon::kWidth, BackArrowIcon::kHeight, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        BackArrowIcon::paintArrow(painter, QRectF(0, 0, BackArrowIcon::kWidth, BackArrowIcon::kHeight), direction);
        // The painter has to let go of the image before its pixels are read.
        painter.end();
        const auto counts = whiteCountByColumn(image);
        // The full-height bar is the arrow's back; the point is a short column.
        const int tall = counts[direction == Qt::LeftToRight ? 9 : 0];
        // The columns swap with the direction: left to right the point is in column 0 and the bar
        // in column 9, right to left the other way round. The point must be present but short, 1
        // to 4 pixels.
        const int tip = counts[direction == Qt::LeftToRight ? 0 : 9];
        EXPECT_GE(tall, 15) << direction;
        EXPECT_LE(tip, 4) << direction;
        EXPECT_GT(tip, 0) << direction;
    }
}

TEST_F(PageFrameTest, BackButtonSitsAtTheStartEdgeAndTheTitleStaysCentred) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        PageFrame frame("key-add.exe");
        frame.setLayoutDirection(direction);
        frame.resize(393, 752);
        frame.show();
        // The layout places the parts while events are handled, so geometry is read after this.
        QApplication::processEvents();
        EXPECT_EQ(frame.findChild<QWidget*>("AppBar")->geometry(), QRect(0, 0, 393, 81));
        const QRect back = frame.findChild<HeaderBackButton*>("BackButton")->geometry();
        EXPECT_EQ(back.size(), QSize(50, 50));
        // Columns run from 0 to 392 in a frame 393 wide, so 392 - right is the gap at the right
        // edge.
        EXPECT_EQ(direction == Qt::LeftToRight ? back.left() : 392 - back.right(), 0);
        const QRect arrow = frame.findChild<HeaderBackButton*>("BackButton")->child()->geometry();
        EXPECT_EQ(arrow.size(), QSize(10, 18));
        // The arrow is 10 wide in a button of 50, with 15 before it at the start edge. Right to
        // left that puts it in columns 25 to 34: 50 - 1 - 34 = 15.
        EXPECT_EQ(direction == Qt::LeftToRight ? arrow.left() : 50 - 1 - arrow.right(), 15);
        EXPECT_TRUE(qobject_cast<HeaderBackButtonSpacer*>(frame.trailing()));
        // Title centred in the bar because the spacer balances the button.
        const QRectF text = frame.headerTitle()->textRect().translated(frame.headerTitle()->pos());
        EXPECT_NEAR(text.center().x(), 393 / 2.0, 1.0);
        const QImage shot = grabImage(frame);
        // Row 5 lies in the bar, which is 81 high, and row 400 in the page below it.
        EXPECT_EQ(shot.pixel(200, 5), AppColors::windowNavy);
        EXPECT_EQ(shot.pixel(200, 400), AppColors::accentBlue);
    }
}

TEST_F(PageFrameTest, TheTitleWrapsToTwoLinesAndCutsTheRest) {
    HeaderTitle title("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", "assets/logo.png", 24);
    title.resize(160, 81);
    const QStringList lines = title.shownLines();
    ASSERT_EQ(lines.size(), 2);
    // The second line ends in an ellipsis, the sign that the remaining words were cut.
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_LE(title.textRect().right(), 160.5);
    EXPECT_NEAR(title.textRect().left() - title.iconRect().right(), HeaderTitle::kGap, 1.0);
    HeaderTitle shortTitle("ok");
    shortTitle.resize(300, 81);
    EXPECT_EQ(shortTitle.shownLines(), QStringList{"ok"});
    // The text rectangle measures the words shown, not the 300 pixels on offer.
    EXPECT_LT(shortTitle.textRect().width(), 60);
}

TEST_F(PageFrameTest, TheBackActionPopsWhenTheNavigatorCanAndOtherwiseDoesNothing) {
    // Builds every route as a frame titled with its path, so both pages have a back button wired
    // to the navigator.
    const auto framed = [](const ScreenContext&, const RouteState& state) -> QWidget* {
        return new PageFrame(state.path);
    };
    Navigator& nav = makeNavigator({{"/a", "A", framed}, {"/b", "B", framed}});
    nav.go("/a");
    auto* first = qobject_cast<PageFrame*>(nav.currentPage());
    ASSERT_NE(first, nullptr);
    // The first page has nothing below it, so the click must leave the list of locations as it is.
    QTest::mouseClick(first->findChild<HeaderBackButton*>("BackButton"), Qt::LeftButton);
    EXPECT_EQ(nav.locations(), QStringList{"/a"});
    // The result of the push is kept in a variable while the pushed page is open and is not waited
    // for.
    auto pending = nav.push("/b");
    auto* second = qobject_cast<PageFrame*>(nav.currentPage());
    QTest::mouseClick(second->findChild<HeaderBackButton*>("BackButton"), Qt::LeftButton);
    EXPECT_EQ(nav.locations(), QStringList{"/a"});

    // A given action replaces the pop.
    int tapped = 0;
    HeaderBackButton custom([&] { ++tapped; });
    QTest::mouseClick(&custom, Qt::LeftButton);
    EXPECT_EQ(tapped, 1);
}

TEST_F(PageFrameTest, AnIconButtonPlacesItsIconAtTheEndWhenAskedInEitherDirection) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        auto* icon = new QWidget;
        icon->setFixedSize(20, 20);
        HeaderIconButton button(icon, {}, true);
        button.setLayoutDirection(direction);
        QApplication::processEvents();
        const QRect at = icon->geometry();
        EXPECT_EQ(direction == Qt::LeftToRight ? 50 - 1 - at.right() : at.left(), 15) << direction;
        EXPECT_EQ(at.top(), 15);
    }
}

}  // namespace
}  // namespace tovra::test
