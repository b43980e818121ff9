/*
 * Paints a 32 px square for one application: its icon when there is one, else a circle with a
 * letter. The choice is made at each paint from whether the stored image is null, so a caller
 * without a usable icon passes a null QImage and needs no other flag.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_avatar.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QPainter>
#include <QPainterPath>

namespace tovra {

AppAvatar::AppAvatar(const QString& label, QImage icon, qreal letterSize, QWidget* parent)
    : QWidget(parent), _label(label), _icon(std::move(icon)), _letterSize(letterSize) {
    setFixedSize(kSize, kSize);
    // Mouse events go to the widget beneath, so a tap on the picture counts for the row that holds
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString AppAvatar::letter() const {
    if (_label.isEmpty()) return QStringLiteral("?");
    // A character outside the basic plane is two code units.
    const int length = _label.front().isHighSurrogate() && _label.size() > 1 ? 2 : 1;
    // Upper-casing can lengthen the text: "ß" becomes "SS".
    return _label.left(length).toUpper();
}

void AppAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area(0, 0, kSize, kSize);
    if (!_icon.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 64x32 icon is drawn 32x16 from y = 8, and a 16x16 one is enlarged to fill the square.
        const QSizeF fitted = QSizeF(_icon.size()).scaled(area.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                                 fitted.width(), fitted.height()),
                          _icon);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::color(AppColors::bevelShadow));
    painter.drawEllipse(area);
    painter.setFont(AppFonts::font(AppFonts::tovra, _letterSize));
    painter.setPen(AppColors::color(AppColors::white));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, letter());
}

}  // namespace tovra
