/*
 * Paints a tappable field that shows a server name, or the localized automatic text while the name
 * is empty, next to a chevron. setSni stores the name and schedules a repaint, and paintEvent
 * reads it back through shownText. Chevron and text are first laid out left to right inside the
 * frame, then passed through RtlMirror with the widget's direction.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/mask_field.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tovra {

MaskField::MaskField(std::function<void()> onTap, QWidget* parent) : TapArea(std::move(onTap), parent) {
    setObjectName("MaskField");
    setFixedHeight(50);
}

void MaskField::setSni(const QString& sni) {
    if (sni == _sni) return;
    _sni = sni;
    update();
}

QString MaskField::shownText() const { return _sni.isEmpty() ? AppLocalizations::of().maskAuto() : _sni; }

void MaskField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inner = paintPixelFrame(painter, rect(), PixelFrame::sunken(AppColors::fieldGrey));
    // QRect::right() is the last pixel inside, hence the + 1: with an inner rectangle 300 px wide
    // from 0, the chevron spans 278 to 288, 12 px short of the edge.
    const QRectF chevron(inner.right() - 12 - 10 + 1, inner.center().y() - 8.5, 10, 17);
    const QRectF placed = RtlMirror::place(chevron, QRectF(inner), layoutDirection());
    RtlMirror::paint(painter, placed, layoutDirection(),
                     [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r, Qt::black); });
    // In the same 300 px the text gets 12 to 270, which leaves 8 px before the chevron; a longer
    // name is elided to this width.
    QRectF textRect = QRectF(inner).adjusted(12, 0, -12 - 10 - 8, 0);
    textRect = RtlMirror::place(textRect, QRectF(inner), layoutDirection());
    const QFont font = AppFonts::font(AppFonts::tovra, 18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // "auto" reads in the language's direction; a server name always left to right.
    const Qt::LayoutDirection direction = _sni.isEmpty() ? layoutDirection() : Qt::LeftToRight;
    const QString text = QFontMetricsF(font).elidedText(shownText(), Qt::ElideRight, textRect.width());
    painter.setLayoutDirection(direction);
    // Absolute: the painter's own direction would turn the side round again.
    const Qt::Alignment side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(textRect, side | Qt::AlignAbsolute | Qt::AlignVCenter, text);
}

}  // namespace tovra
