/*
 * Paints the title bar directly, without a child label: paintEvent() fills the widget and centres
 * the fixed name in the font from titleFont().
 */
#include "tovra_vpn/presentation/mobile/widgets/app_header.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QPainter>

namespace tovra {

AppHeader::AppHeader(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont AppHeader::titleFont() { return AppFonts::font(AppFonts::tovra, 22, QFont::Normal, 1.5); }

// The width is only a wish, as the Expanding policy lets a layout stretch the bar; the height is
// fixed.
QSize AppHeader::sizeHint() const { return {393, kHeight}; }

void AppHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::color(AppColors::windowNavy));
    painter.setFont(titleFont());
    painter.setPen(AppColors::color(AppColors::white));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Tovra VPN"));
}

}  // namespace tovra
