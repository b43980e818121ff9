// Frames checked pixel by pixel: edge colours where the tables put them and
// the seam where two edges of different colour meet, at pixel ratios 1 and 2.
#include "kit_fixture.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"

#include <QEvent>
#include <QHoverEvent>
#include <QLabel>
#include <QPainter>

namespace tovra::test {
namespace {

using namespace AppColors;

// Paints `frame` alone over the whole of a fresh image, so that a probe reads just what the frame
// painter put there. `size` is in logical pixels: 20 by 20 at ratio 2 gives an image of 40 by 40
// device pixels.
QImage paintFrame(const PixelFrame& frame, QSize size, qreal dpr) {
    QImage image(size * dpr, QImage::Format_ARGB32);
    // With the ratio set, the painter counts in logical pixels, so the rect of `size` below
    // reaches the last device pixel at either ratio.
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised memory. Cleared, a pixel the frame leaves out reads as 0
    // instead of as a chance colour.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintPixelFrame(painter, QRect(QPoint(), size), frame);
    return image;
}

// A logical pixel's colour (its top-left device pixel).
QRgb at(const QImage& image, int x, int y) {
    // Right for whole ratios only, as the cast cuts the fraction off. At ratio 2 the logical pixel
    // (19, 0) is read at device pixel (38, 0), and its other three device pixels are not looked
    // at.
    const int dpr = static_cast<int>(image.devicePixelRatio());
    return image.pixel(x * dpr, y * dpr);
}

// One frame and the colours expected of it. In each array index 0 is the outermost logical pixel
// of that side and index 3 the fourth one in, so a two-pixel outer layer fills 0 and 1 and the
// inner layer begins at 2.
struct EdgeCase {
    const char* name;
    PixelFrame frame;
    // Colour of the two logical pixels in from each side at the middle, and the face.
    QRgb top[4], left[4], right[4], bottom[4];
    // Read at the centre of the frame; when empty, the centre is not checked.
    std::optional<QRgb> face;
};

// Each frame is painted once per ratio: nine frames at two ratios make 18 tests.
class FrameEdges : public ::testing::TestWithParam<std::tuple<EdgeCase, qreal>> {};

// Probes walk inwards along the middle of each side, at 10 of 20, well away from the corners where
// two edges share the pixels. The corners have tests of their own below.
TEST_P(FrameEdges, EdgeColoursFromTheOutsideIn) {
    const auto& [c, dpr] = GetParam();
    const QSize size(20, 20);
    const QImage image = paintFrame(c.frame, size, dpr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(at(image, 10, i), c.top[i]) << c.name << " top " << i;
        EXPECT_EQ(at(image, i, 10), c.left[i]) << c.name << " left " << i;
        // Right and bottom are counted back from 19, the last logical pixel, so that index 0 is
        // the outermost one on these sides too.
        EXPECT_EQ(at(image, 19 - i, 10), c.right[i]) << c.name << " right " << i;
        EXPECT_EQ(at(image, 10, 19 - i), c.bottom[i]) << c.name << " bottom " << i;
    }
    if (c.face) {
        EXPECT_EQ(at(image, 10, 10), *c.face) << c.name;
    }
}


// The four lists of a row follow the member order: top, left, right, bottom. In each of these
// frames the top matches the left and the right matches the bottom, so a swap within a pair goes
// unnoticed, while one across the pairs fails.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameEdges,
    ::testing::Combine(
        ::testing::Values(
            EdgeCase{"raised", PixelFrame::raised(), {bevelLight, bevelLight, faceGrey, faceGrey},
                     {bevelLight, bevelLight, faceGrey, faceGrey}, {bevelDark, bevelDark, bevelShadow, bevelShadow},
                     {bevelDark, bevelDark, bevelShadow, bevelShadow}, faceGrey},
            EdgeCase{"raisedWindow", PixelFrame::raisedWindow(), {bevelLight, bevelLight, bevelLight, faceGrey},
                     {bevelLight, bevelLight, bevelLight, faceGrey}, {bevelDark, bevelDark, bevelShadow, bevelShadow},
                     {bevelDark, bevelDark, bevelShadow, bevelShadow}, faceGrey},
            EdgeCase{"pressed", PixelFrame::pressed(), {bevelDark, bevelDark, bevelShadow, bevelShadow},
                     {bevelDark, bevelDark, bevelShadow, bevelShadow}, {bevelLight, bevelLight, sunkenLight, sunkenLight},
                     {bevelLight, bevelLight, sunkenLight, sunkenLight}, faceGrey},
            EdgeCase{"sunkenWhite", PixelFrame::sunken(white), {bevelDark, bevelDark, bevelShadow, bevelShadow},
                     {bevelDark, bevelDark, bevelShadow, bevelShadow}, {bevelLight, bevelLight, sunkenLight, sunkenLight},
                     {bevelLight, bevelLight, sunkenLight, sunkenLight}, white},
            EdgeCase{"whiteRest", PixelFrame::whiteRest(), {bevelLight, bevelLight, white, white},
                     {bevelLight, bevelLight, white, white}, {bevelDark, bevelDark, sunkenLight, sunkenLight},
                     {bevelDark, bevelDark, sunkenLight, sunkenLight}, white},
            EdgeCase{"whiteHeld", PixelFrame::whiteHeld(), {bevelDark, bevelDark, sunkenLight, sunkenLight},
                     {bevelDark, bevelDark, sunkenLight, sunkenLight}, {bevelLight, bevelLight, white, white},
                     {bevelLight, bevelLight, white, white}, white},
            EdgeCase{"knob", PixelFrame::knob(), {bevelLight, bevelLight, faceGrey, faceGrey},
                     {bevelLight, bevelLight, faceGrey, faceGrey}, {bevelDark, bevelDark, bevelShadow, bevelShadow},
                     {bevelDark, bevelDark, bevelShadow, bevelShadow}, faceGrey},
            EdgeCase{"checkBox", PixelFrame::checkBox(), {black, black, checkBoxShadow, checkBoxShadow},
                     {black, black, checkBoxShadow, checkBoxShadow}, {white, white, checkBoxLight, checkBoxLight},
                     {white, white, checkBoxLight, checkBoxLight}, white},
            EdgeCase{"footerEdge", PixelFrame::footerEdge(), {bevelLight, bevelLight, faceGrey, faceGrey},
                     {bevelLight, bevelLight, faceGrey, faceGrey}, {faceGrey, faceGrey, faceGrey, faceGrey},
                     {faceGrey, faceGrey, faceGrey, faceGrey}, faceGrey}),
        ::testing::Values(1.0, 2.0)),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a name and wants each one
        // unique, hence the ratio as a suffix: "raised_dpr2". A new case needs a name that keeps
        // to this.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 1.0 ? "_dpr1" : "_dpr2");
    });

// The dark outer layer of this frame has edges at the right and bottom only, two pixels wide,
// which leaves 18 by 18 pixels at the top left for the inner layer.
TEST(FrameCorners, RaisedInnerCornerIsMitredAlongTheDiagonalAtRatioOne) {
    const QImage image = paintFrame(PixelFrame::raised(), QSize(20, 20), 1);
    // The inner layer spans 0..17; its top-right corner is x 16..17, y 0..1.
    EXPECT_EQ(image.pixel(17, 0), bevelLight);
    EXPECT_EQ(image.pixel(16, 1), bevelLight);  // on the seam: the top edge's
    // One row below the seam. Counted from the corner (17, 0) this is 0 columns in and 1 row down,
    // and a pixel further down than in belongs to the right edge.
    EXPECT_EQ(image.pixel(17, 1), bevelShadow);
    // Bottom-left: the left edge above the seam, the bottom edge on and below it.
    EXPECT_EQ(image.pixel(0, 16), bevelLight);
    EXPECT_EQ(image.pixel(1, 17), bevelShadow);
    // The corner pixel lies on the seam, and here the seam belongs to the bottom edge, whereas at
    // the top right it belongs to the top one.
    EXPECT_EQ(image.pixel(0, 17), bevelShadow);
    // Next to the absent outer top and left edges the dark edges run to the corners.
    EXPECT_EQ(image.pixel(19, 0), bevelDark);
    EXPECT_EQ(image.pixel(18, 0), bevelDark);
    EXPECT_EQ(image.pixel(0, 19), bevelDark);
}

// The seam has to step by device pixels, not by logical ones, so this reads the image directly and
// not through at(). Were whole logical pixels coloured, (35, 1) would take the light of its
// logical pixel (17, 0); it must be shadow.
TEST(FrameCorners, SeamIsA45DegreeDiagonalOfDevicePixelsAtRatioTwo) {
    const QImage image = paintFrame(PixelFrame::raised(), QSize(20, 20), 2);
    // Inner top-right corner: device x 32..35, y 0..3.
    for (int v = 0; v < 4; ++v) {
        for (int u = 0; u < 4; ++u) {
            // `u` counts columns in from the right and `v` rows down from the top. The inner layer
            // is 18 logical pixels wide, 36 device pixels, so its last column is 35.
            const int x = 35 - u, y = v;
            // The diagonal itself, where v equals u, is the top edge's: (34, 1) is light and (35,
            // 1) is shadow. Of the 16 pixels 10 are light.
            const QRgb expected = v <= u ? bevelLight : bevelShadow;
            EXPECT_EQ(image.pixel(x, y), expected) << "device pixel " << x << "," << y;
        }
    }
}

// Here the outer layer has all four edges and spans 0..19, so its own corners are mitred, by the
// same rule as the inner layer of the raised frame.
TEST(FrameCorners, SunkenOuterCornerSplitsDarkAndLight) {
    const QImage image = paintFrame(PixelFrame::sunken(white), QSize(20, 20), 1);
    // Top-right of the outer layer: dark top, light right.
    EXPECT_EQ(image.pixel(19, 0), bevelDark);
    // One in and one down from the corner: on the seam, so still the top edge's.
    EXPECT_EQ(image.pixel(18, 1), bevelDark);
    EXPECT_EQ(image.pixel(19, 1), bevelLight);
    // Bottom-left: dark left above the seam, light bottom on it.
    EXPECT_EQ(image.pixel(0, 18), bevelDark);
    EXPECT_EQ(image.pixel(0, 19), bevelLight);
    // Also on the seam, one in and one up from the corner, so the bottom edge has it.
    EXPECT_EQ(image.pixel(1, 18), bevelLight);
}

// Whole controls, painted by grabAt() without being shown. KitTest is a ::testing::Test already,
// so the ratio comes in through WithParamInterface; TestWithParam would add a second Test base.
class ControlGrabs : public KitTest, public ::testing::WithParamInterface<qreal> {};

TEST_P(ControlGrabs, ActionButtonRestPressedAndHoverOutline) {
    const qreal dpr = GetParam();
    // The empty handler matters: a button without one shows no outline under the pointer, as the
    // next test checks.
    PixelActionButton button("ok", [] {});
    button.resize(120, 50);
    QImage rest = grabAt(button, dpr);
    EXPECT_EQ(at(rest, 60, 0), bevelLight);
    EXPECT_EQ(at(rest, 60, 49), bevelDark);
    // From the bottom up, the outer edge takes rows 49 and 48 and the inner one rows 47 and 46.
    EXPECT_EQ(at(rest, 60, 46), bevelShadow);
    // No outline at rest: the content's first row is face.
    EXPECT_EQ(at(rest, 6, 6), faceGrey);

    button.setDown(true);
    QImage pressed = grabAt(button, dpr);
    EXPECT_EQ(at(pressed, 60, 0), bevelDark);
    EXPECT_EQ(at(pressed, 60, 2), bevelShadow);
    EXPECT_EQ(at(pressed, 60, 49), bevelLight);
    EXPECT_EQ(at(pressed, 60, 47), sunkenLight);
    // Let go first, so that the hover grab differs from the rest one by the pointer alone.
    button.setDown(false);

    // The event is sent straight to the button, so no real pointer is needed. The old position
    // (-1, -1) lies outside, as when a pointer comes in.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QCoreApplication::sendEvent(&button, &enter);
    QImage hovered = grabAt(button, dpr);
    // Content starts 4 px inside the 2 px bevel: dashes at 6..7, gap 8..10, dash at 11.
    EXPECT_EQ(at(hovered, 6, 6), black);
    EXPECT_EQ(at(hovered, 7, 6), black);
    EXPECT_EQ(at(hovered, 8, 6), faceGrey);
    EXPECT_EQ(at(hovered, 11, 6), black);
    // The left side is dashed down the column in the same rhythm: rows 6 and 7, then row 11.
    EXPECT_EQ(at(hovered, 6, 8), faceGrey);
    EXPECT_EQ(at(hovered, 6, 11), black);
}

TEST_P(ControlGrabs, DisabledAndBusyButtonsNeverShowTheOutline) {
    const qreal dpr = GetParam();
    for (const bool busy : {false, true}) {
        PixelActionButton button("ok");
        if (busy) {
            // With a handler set, being busy is all that can hold the outline back.
            button.setOnTap([] {});
            button.setBusy(true);
        }
        button.resize(120, 50);
        QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
        QCoreApplication::sendEvent(&button, &enter);
        const QImage image = grabAt(button, dpr);
        // This pixel is the first dash of the outline when there is one.
        EXPECT_EQ(at(image, 6, 6), faceGrey) << "busy " << busy;
        EXPECT_EQ(at(image, 60, 0), bevelLight);
    }
}

// The frame is the pressed one though nothing holds the button down.
TEST_P(ControlGrabs, SelectedButtonIsPressedAtRest) {
    PixelActionButton button("auto", [] {});
    button.setSelected(true);
    button.resize(120, 50);
    const QImage image = grabAt(button, GetParam());
    EXPECT_EQ(at(image, 60, 0), bevelDark);
    EXPECT_EQ(at(image, 0, 25), bevelDark);
}

TEST_P(ControlGrabs, DashboardButtonWhiteFrames) {
    const qreal dpr = GetParam();
    PixelDashboardButton button("go", [] {});
    button.resize(120, 50);
    QImage rest = grabAt(button, dpr);
    EXPECT_EQ(at(rest, 60, 0), bevelLight);
    EXPECT_EQ(at(rest, 60, 49), bevelDark);
    // The inner layer: grey at the bottom at rest, and at the top while held, when the bottom
    // turns white.
    EXPECT_EQ(at(rest, 60, 47), sunkenLight);
    EXPECT_EQ(at(rest, 60, 2), white);
    button.setDown(true);
    QImage held = grabAt(button, dpr);
    EXPECT_EQ(at(held, 60, 0), bevelDark);
    EXPECT_EQ(at(held, 60, 2), sunkenLight);
    EXPECT_EQ(at(held, 60, 49), bevelLight);
    EXPECT_EQ(at(held, 60, 47), white);
}

TEST_P(ControlGrabs, ToggleTrackFaceAndKnobEnds) {
    const qreal dpr = GetParam();
    for (const bool on : {false, true}) {
        W95Toggle toggle(on);
        const QImage image = grabAt(toggle, dpr);
        EXPECT_EQ(at(image, 0, 0), bevelDark);
        // Column 47 and row 29 are the last ones of the 48 by 30 track. Nothing resizes the toggle
        // here, so the size is its own.
        EXPECT_EQ(at(image, 47, 29), bevelLight);
        // Track face beside the knob.
        const int free = on ? 8 : 39;
        // Column 8 is left of the knob when it is on, and column 39 right of it when it is off.
        EXPECT_EQ(at(image, free, 15), on ? toggleOn : white) << "on " << on;
        const QRect knob = toggle.knobRect();
        EXPECT_EQ(knob.size(), QSize(18, 18));
        // The knob keeps 6 px from either end of the track: off it covers columns 6 to 23, on it
        // covers 24 to 41.
        EXPECT_EQ(knob.left(), on ? 48 - 4 - 2 - 18 : 6);
        EXPECT_EQ(at(image, knob.left(), knob.top()), bevelLight);
        // QRect::right() and bottom() are the last pixels inside the rect, so this still reads the
        // knob and not the track.
        EXPECT_EQ(at(image, knob.right(), knob.bottom()), bevelDark);
    }
}

TEST_P(ControlGrabs, CheckBoxTickOnlyWhenChecked) {
    const qreal dpr = GetParam();
    PixelCheckbox box(false);
    QImage empty = grabAt(box, dpr);
    EXPECT_EQ(at(empty, 0, 0), black);
    EXPECT_EQ(at(empty, 29, 29), white);
    EXPECT_EQ(at(empty, 15, 15), white);
    box.setChecked(true);
    QImage checked = grabAt(box, dpr);
    const QRectF tick = PixelCheckbox::tickRect();
    // The middle square of the tick (6.37, 6.37 .. 9.56).
    EXPECT_EQ(at(checked, int(tick.left() + 7.5), int(tick.top() + 7.5)), black);
    // Near the corner of its bounds the tick leaves the face clear, so a filled square would fail
    // here.
    EXPECT_EQ(at(checked, int(tick.left() + 1), int(tick.top() + 1)), white);
}

TEST_P(ControlGrabs, SunkenBoxUsesTheCallersFace) {
    auto* label = new QLabel;
    PixelSunkenBox box(label, fieldGrey, {40, QMargins(), std::nullopt, true});
    box.resize(100, 40);
    const QImage image = grabAt(box, GetParam());
    EXPECT_EQ(at(image, 50, 0), bevelDark);
    EXPECT_EQ(at(image, 50, 2), bevelShadow);
    EXPECT_EQ(at(image, 50, 39), bevelLight);
    EXPECT_EQ(at(image, 50, 37), sunkenLight);
    // With no margins asked for, the child gets what the four-pixel frame leaves: 100 - 8 by 40 -
    // 8.
    EXPECT_EQ(box.childArea(), QRect(4, 4, 92, 32));
}

INSTANTIATE_TEST_SUITE_P(Ratios, ControlGrabs, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "dpr1" : "dpr2"; });

}  // namespace
}  // namespace tovra::test
