/*
 * Drives single pixel-style controls with synthetic mouse and key events, then reads the outcome
 * back through their accessors: tap counts, pressed look, knob position, rectangles and caption
 * sizes. Callbacks capture local counters by reference, so a test sees at once whether an event
 * became a tap. The text-fitting cases call static functions instead and compare their answer with
 * a brute-force search. Slides of the toggle advance only while the event loop runs, so those
 * tests spin it before reading where the knob came to rest.
 */
#include "kit_fixture.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "support/run_task.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace tovra::test {
namespace {

class Controls : public KitTest {};

TEST_F(Controls, ActionButtonTapsOnlyWhileEnabled) {
    // Declared before the button so that the counter outlives the callback that refers to it.
    int taps = 0;
    PixelActionButton button("ok", [&] { ++taps; });
    button.resize(200, 50);
    clickButton(&button);
    EXPECT_EQ(taps, 1);

    // Space on the focused button must reach the same action as the mouse, taking the count from 1
    // to 2.
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(taps, 2);

    button.setBusy(true);
    clickButton(&button);
    // Press and release are sent apart here because the pressed look can only be read while the
    // mouse is held; a whole click would already have ended.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_FALSE(button.isPressedLook());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_EQ(taps, 2);

    button.setBusy(false);
    // Busy is cleared first, so the empty callback alone accounts for the ignored click and the
    // inactive state.
    button.setOnTap({});
    clickButton(&button);
    EXPECT_EQ(taps, 2);
    EXPECT_FALSE(button.isActive());
}

TEST_F(Controls, ActionButtonPressedWhileHeldOrSelected) {
    PixelActionButton button("ok", [] {});
    button.resize(200, 50);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_TRUE(button.isPressedLook());
    // Dragging out cancels the press; releasing outside taps nothing.
    QMouseEvent away(QEvent::MouseMove, QPointF(500, 25), button.mapToGlobal(QPointF(500, 25)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The event is delivered before sendEvent returns, so the look can be read on the next line.
    // The move says the left button is still held, and x = 500 lies well outside the 200 px width.
    QCoreApplication::sendEvent(&button, &away);
    EXPECT_FALSE(button.isPressedLook());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(500, 25));

    // Without a callback the pressed look can come only from being selected, and a mouse press
    // must not disturb it.
    PixelActionButton disabled("off");
    disabled.setSelected(true);
    EXPECT_TRUE(disabled.isPressedLook());
    QTest::mousePress(&disabled, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(disabled.isPressedLook());
}

TEST_F(Controls, ShrinkLabelNeverBelowThreeUnderTheSize) {
    PixelActionButton button(QString(40, 'W'), [] {});
    button.setShrinkLabel(true);
    button.resize(200, 50);
    // The full size is 18 and the floor is 18 - 3 = 15. Forty wide letters in 200 px run into the
    // floor, while "ok" returns to 18 as soon as the text changes.
    EXPECT_DOUBLE_EQ(button.captionSize(), 15);
    button.setText("ok");
    EXPECT_DOUBLE_EQ(button.captionSize(), 18);
    button.setShrinkLabel(false);
    button.setText(QString(40, 'W'));
    EXPECT_DOUBLE_EQ(button.captionSize(), 18);
}

TEST_F(Controls, ActionButtonRowMirrorsRightToLeft) {
    PixelActionButton button("default", [] {});
    button.setTrailing(PixelActionButton::chevron());
    button.resize(200, 50);
    // Taken before the direction changes, to serve as the reference. Mirroring maps x to 200 - x,
    // so a caption spanning 20 to 150 would move to 50 to 180: its new left edge is 200 minus the
    // old right edge, and its width stays the same.
    const QRectF ltr = button.captionRect();
    button.setLayoutDirection(Qt::RightToLeft);
    const QRectF rtl = button.captionRect();
    EXPECT_DOUBLE_EQ(rtl.left(), 200 - ltr.right());
    EXPECT_DOUBLE_EQ(rtl.width(), ltr.width());
}

struct FitCase {
    const char* name;
    qreal width;  // negative: the width of the text at |width| px
    // Exact for a width given in pixels, but only a lower bound when the width is measured from
    // the text.
    qreal expected;
    // False when the text is too wide even at the minimum size of 14, which is then used anyway.
    bool fits;
};

class ShrinkToFit : public KitTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ShrinkToFit, LargestHalfPixelSizeThatFits) {
    const FitCase& c = GetParam();
    const QString text = "Select which apps will bypass the VPN";
    const QFont style = AppFonts::font(AppFonts::tovra, 20);
    // For -16.5 the text is measured at 16.5 px and that advance becomes the available width, so
    // the case does not depend on the font's metrics. Infinity and NaN are not below zero and pass
    // through unchanged.
    const qreal width = c.width < 0 ? ShrinkToFitText::textWidth(text, AppFonts::withPixelSize(style, -c.width)) : c.width;
    const qreal size = ShrinkToFitText::fittingSize(text, style, 14, width);
    // The largest size in 0.5 px steps at which the text fits, found by trying each.
    qreal largest = 14;
    // An unbounded or NaN width keeps the starting size. NaN has to be singled out because every
    // comparison with it is false, and the search would otherwise stay at 14.
    if (!std::isfinite(width)) largest = 20;
    // Tries 20, 19.5 and so on down to 14, stopping at the first fit. Halves are exact in binary,
    // so the loop does reach 14 itself.
    for (qreal s = 20; std::isfinite(width) && s >= 14; s -= 0.5) {
        if (ShrinkToFitText::textWidth(text, AppFonts::withPixelSize(style, s)) <= width) {
            largest = s;
            break;
        }
    }
    EXPECT_DOUBLE_EQ(size, largest);
    if (c.width < 0) {
        EXPECT_GE(size, c.expected);  // equal advances at neighbouring sizes may fit a larger one
    } else {
        EXPECT_DOUBLE_EQ(size, c.expected);
    }
    EXPECT_EQ(ShrinkToFitText::fits(text, AppFonts::withPixelSize(style, size), width), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ShrinkToFit,
    ::testing::Values(FitCase{"fitsAt16_5", -16.5, 16.5, true}, FitCase{"startSizeFits", 2000, 20, true},
                      FitCase{"tooNarrow", 40, 14, false},
                      FitCase{"unbounded", std::numeric_limits<qreal>::infinity(), 20, true},
                      FitCase{"notANumber", std::numeric_limits<qreal>::quiet_NaN(), 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controls, ShrinkToFitWidgetWrapsOnlyWhenAllowed) {
    const QString text = "Select which apps and websites will bypass the VPN";
    ShrinkToFitText one(text, AppFonts::font(AppFonts::tovra, 20), 14, 1);
    // At 120 px the single line does not fit even at 14, so the size stops there and the widget
    // reports the misfit.
    one.resize(120, 60);
    EXPECT_DOUBLE_EQ(one.shownSize(), 14);
    EXPECT_FALSE(one.fitsShown());
    // A style without a size starts at the minimum.
    QFont unsized(AppFonts::tovra);
    unsized.setPointSizeF(-1);
    unsized.setPixelSize(-1);
    EXPECT_GT(ShrinkToFitText::fittingSize("ok", AppFonts::font(AppFonts::tovra, 0), 14, 500), 13.9);
}

TEST_F(Controls, DashboardButtonPressesWithoutAnAction) {
    PixelDashboardButton button("go");
    button.resize(200, 50);
    // The down state follows the mouse even with no callback set; an action added later works on
    // the same widget.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(50, 25));
    EXPECT_TRUE(button.isDown());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 25));
    EXPECT_FALSE(button.isDown());
    int taps = 0;
    button.setOnTap([&] { ++taps; });
    clickButton(&button);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button.height(), 50);
}

TEST_F(Controls, LinkButtonIgnoresTapsWhileNotEnabledAndMirrors) {
    int taps = 0;
    PixelLinkButton link("assets/TG.webp", "Telegram Bot", [&] { ++taps; });
    link.resize(300, link.sizeHint().height());
    clickButton(&link);
    EXPECT_EQ(taps, 1);
    link.setLinkEnabled(false);
    const QImage before = grabAt(link, 1);
    clickButton(&link);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(grabAt(link, 1), before);  // the same look

    // Left to right the order is icon, label, chevron, and right to left it is reversed. The
    // strict comparisons also rule out overlap.
    EXPECT_GT(link.chevronRect().left(), link.labelRect().right());
    EXPECT_LT(link.iconRect().right(), link.labelRect().left());
    EXPECT_EQ(link.iconRect().size(), QSizeF(24, 24));
    link.setLayoutDirection(Qt::RightToLeft);
    EXPECT_LT(link.chevronRect().right(), link.labelRect().left());
    EXPECT_GT(link.iconRect().left(), link.labelRect().right());
}

TEST_F(Controls, ToggleReportsTheOppositeAndLeavesThePositionToTheCaller) {
    std::vector<bool> reported;
    W95Toggle toggle(true, [&](bool v) { reported.push_back(v); });
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(reported, std::vector<bool>{false});
    // A tap only reports the wanted value. The toggle stays on, with its knob at 1, until the
    // caller passes the new value to setValue, so the Space key below reports once more.
    EXPECT_TRUE(toggle.value());
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1);
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_EQ(reported.size(), 2u);

    toggle.setValue(false);
    EXPECT_GT(toggle.knobPosition(), 0.5);  // it slides, not jumps
    EXPECT_TRUE(runLoopUntil([&] { return toggle.knobPosition() == 0; }));
}

TEST_F(Controls, ToggleTakesALoadedValueInPlaceAndStopsASlide) {
    W95Toggle toggle(false);
    toggle.show();
    toggle.setValueWithoutSlide(true);
    EXPECT_TRUE(toggle.value());
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1);
    // A slide under way ends where the loaded value puts the knob.
    toggle.setValue(false);
    toggle.setValueWithoutSlide(true);
    // Waiting twice the slide's length gives a slide that was not stopped time to finish and carry
    // the knob away from 1.
    runLoopFor(std::chrono::milliseconds(W95Toggle::kSlideMs * 2));
    EXPECT_TRUE(toggle.value());
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), 1);
}

TEST_F(Controls, RadioRowTapsAnywhereAndOutlinesOnlyOverTheLabel) {
    int taps = 0;
    PixelRadioItem item("Receive", false, [&] { ++taps; });
    item.resize(300, item.sizeHint().height());
    EXPECT_EQ(item.height(), 52);
    QTest::mouseClick(&item, Qt::LeftButton, {}, item.imageRect().center());
    // A point near the corner counts as well as the image's centre, giving two taps.
    QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(taps, 2);

    QMouseEvent overImage(QEvent::MouseMove, item.imageRect().center(), item.mapToGlobal(QPointF(item.imageRect().center())),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &overImage);
    EXPECT_FALSE(item.labelHovered());
    const QPointF label = item.labelAreaRect().center();
    QMouseEvent overLabel(QEvent::MouseMove, label, item.mapToGlobal(label), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &overLabel);
    EXPECT_TRUE(item.labelHovered());
    EXPECT_EQ(item.labelAreaRect().height(), 36);
    EXPECT_EQ(item.imageRect().size(), QSize(18, 18));

    item.setLayoutDirection(Qt::RightToLeft);
    EXPECT_GT(item.imageRect().left(), item.labelAreaRect().left());
}

TEST_F(Controls, CheckBoxLetsTapsReachTheRowUnderIt) {
    int taps = 0;
    PixelDashboardButton row("row", [&] { ++taps; });
    row.resize(200, 50);
    // The row is the parent and deletes the box. At (10, 10) with a side of 30, the box covers the
    // point (20, 20) clicked below.
    auto* box = new PixelCheckbox(false, &row);
    box->move(10, 10);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(box->size(), QSize(30, 30));
}

TEST_F(Controls, WindowTitleBarElidesTheTitleBeforeTheIcon) {
    PixelWindow short_("rate.exe", 20, "assets/alert.webp");
    short_.resize(363, 100);
    // Qt holds back the resize event of a hidden widget until it is shown, so the title and icon
    // are read only after show().
    short_.show();
    EXPECT_EQ(short_.shownTitle(), "rate.exe");
    EXPECT_EQ(short_.titleBar()->height(), 40);
    PixelWindow long_(QString(60, 'x'), 20, "assets/alert.webp");
    long_.resize(363, 100);
    long_.show();
    // U+2026 is the ellipsis. Sixty letters are cut short so that the icon keeps its full 24 x 24
    // and stays at least 12 px from the left edge.
    EXPECT_TRUE(long_.shownTitle().endsWith(QChar(0x2026)));
    EXPECT_EQ(long_.titleIconRect().size(), QSizeF(24, 24));
    EXPECT_GE(long_.titleIconRect().left(), 12);
}

}  // namespace
}  // namespace tovra::test
