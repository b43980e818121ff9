/*
 * Shows the beta notice with a picture and a support button in a strip at the bottom. The button
 * is a hand-painted widget that tracks its own pressed state from mouse events and calls back on a
 * completed tap. The screen builds its content from the current links and rebuilds it whenever
 * linksProvider reports a change, so the button opens the latest support link.
 */
#include "tovra_vpn/presentation/mobile/screens/beta_version/beta_version_screen.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/providers/links_provider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

namespace {

// Pressing swaps the light and dark shades of both bevels, which makes the raised button look
// sunken.
PixelFrame betaButtonFrame(bool pressed) {
    using namespace AppColors;
    const QRgb outerLead = pressed ? bevelDark : bevelLight;
    const QRgb outerTrail = pressed ? bevelLight : bevelDark;
    const QRgb innerLead = pressed ? bevelShadow : sunkenLight;
    const QRgb innerTrail = pressed ? sunkenLight : bevelShadow;
    PixelFrame frame;
    frame.outer = {{outerLead, 2}, {outerLead, 2}, {outerTrail, 2}, {outerTrail, 2}, std::nullopt};
    frame.inner = {{innerLead, 2}, {innerLead, 2}, {innerTrail, 2}, {innerTrail, 2}, white};
    return frame;
}

// The grey strip under the page holding the button.
class FooterStrip : public QWidget {
public:
    explicit FooterStrip(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 24);
        // The strip's colour spans the full width while the button keeps to the page's body width.
        layout->addWidget(centredColumn(child, PageFrame::kBodyMaxWidth));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::faceGrey)); }
};

}  // namespace

BetaSupportButton::BetaSupportButton(const QString& label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _label(label), _onTap(std::move(onTap)) {
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Returns early when nothing changes, so repeated calls from move, release and hide events cost no
// repaint.
void BetaSupportButton::setPressed(bool pressed) {
    if (pressed == _pressed) return;
    _pressed = pressed;
    update();
}

void BetaSupportButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setPressed(true);
}

// Coming back onto the button does not press it again; that takes a new mouse press.
void BetaSupportButton::mouseMoveEvent(QMouseEvent* event) {
    // Dragging off the button cancels the tap.
    if (_pressed && !rect().contains(event->position().toPoint())) setPressed(false);
}

void BetaSupportButton::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before setPressed(false), which clears the flag it depends on. The callback runs
    // last, when the button is already back in its raised state.
    const bool tapped = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    setPressed(false);
    if (tapped && _onTap) _onTap();
}

// A button that is hidden or loses the mouse may get no release, and would otherwise stay drawn as
// pressed. The event still goes on to QWidget.
bool BetaSupportButton::event(QEvent* event) {
    if (event->type() == QEvent::Hide || event->type() == QEvent::UngrabMouse) setPressed(false);
    return QWidget::event(event);
}

void BetaSupportButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The frame is painted first and returns the area within it, in which the label is centred.
    const QRect inside = paintPixelFrame(painter, rect(), betaButtonFrame(_pressed));
    painter.setFont(AppFonts::font(AppFonts::tovra, 18, QFont::Medium));
    painter.setPen(AppColors::color(AppColors::inkDark));
    painter.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, _label);
}

BetaVersionScreen::BetaVersionScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("BetaVersionScreen");
    // The constructor's parameter hides the context() method, hence this->. The listener ignores
    // both values, as build reads the links itself.
    _linksWatch = this->context().container().listen(linksProvider, [this](const AppLinks*, const AppLinks&) { rebuild(); });
    rebuild();
}

QWidget* BetaVersionScreen::build() {
    const auto& t = AppLocalizations::of();
    // Read on each build and copied into the button's callback, so a changed link takes effect
    // only through a rebuild.
    const QString supportLink = QString::fromStdString(context().container().read(linksProvider).supportLink);
    auto* frame = new PageFrame(t.betaVersionTitle(), "assets/beta_testing.png", 28);
    frame->setPageColor(AppColors::color(kPageColor));
    auto* page = new QWidget;
    auto* layout = columnOn(page, {}, 0);
    auto* body = new QWidget;
    auto* column = columnOn(body, QMargins(16, 160, 16, 0), 0);
    // This stretch and the equal one after the text centre the picture and text in the space below
    // the top margin.
    column->addStretch(1);
    column->addWidget(new PixelPicture("assets/fairy_tovra.webp", QSize(270, 270)), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(new PaintedText(t.betaFirstFeatures(), {AppFonts::font(AppFonts::tovra, 18),
                                                              AppColors::color(AppColors::white),
                                                              Qt::AlignHCenter | Qt::AlignVCenter, true, 0, 1.4}));
    column->addStretch(1);
    // The body takes all spare height, which keeps the footer strip at the bottom edge.
    layout->addWidget(body, 1);
    auto* button = new BetaSupportButton(t.messageSupport(), [launcher = context().platform().urlLauncher, supportLink] {
        launcher->launch(supportLink);
    });
    layout->addWidget(new FooterStrip(button));
    frame->setBody(page, 0);
    return frame;
}

}  // namespace tovra
