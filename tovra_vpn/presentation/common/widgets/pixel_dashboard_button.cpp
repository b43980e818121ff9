/*
 * Draws a push button as a pixel frame with one centred line of text and runs a stored callback on
 * click. QAbstractButton keeps the label and the down state, which the paint step reads to choose
 * the frame.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tovra {

namespace {
constexpr int kHeight = 50;
constexpr int kPadding = 12;
}  // namespace

PixelDashboardButton::PixelDashboardButton(const QString& label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _onTap(std::move(onTap)) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The lambda reads _onTap at click time, so setOnTap can replace the callback without
    // reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap) _onTap();
    });
}

QSize PixelDashboardButton::sizeHint() const {
    const QFontMetricsF metrics(AppFonts::buttonLabel());
    return {static_cast<int>(metrics.horizontalAdvance(text())) + 2 * kPadding + 8, kHeight};
}

// A zero minimum width lets a layout squeeze the button below its label; paintEvent then elides
// the text.
QSize PixelDashboardButton::minimumSizeHint() const { return {0, kHeight}; }

void PixelDashboardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect content = paintPixelFrame(painter, rect(), isDown() ? PixelFrame::whiteHeld() : PixelFrame::whiteRest());
    const QFont font = AppFonts::buttonLabel();
    painter.setFont(font);
    painter.setPen(AppColors::color(AppColors::inkDark));
    // The padding comes off the frame's content, so the elided text stays clear of the edges.
    const QRect area = content.adjusted(kPadding, 0, -kPadding, 0);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace tovra
