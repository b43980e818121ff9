/*
 * Paints a round icon of fixed size from encoded image bytes, with a letter as the fallback. The
 * constructor and later callers both go through setIconBytes(), which decodes once and schedules a
 * repaint. paintEvent() then chooses by whether `_image` is null, which covers empty and
 * undecodable bytes alike.
 */
#include "tovra_vpn/presentation/common/styles/app_icon_circle.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QPainter>
#include <QPainterPath>

namespace tovra {

AppIconCircle::AppIconCircle(QString name, QByteArray iconBytes, QWidget* parent)
    : QWidget(parent), _name(std::move(name)) {
    setFixedSize(kSize, kSize);
    setIconBytes(iconBytes);
}

void AppIconCircle::setIconBytes(const QByteArray& bytes) {
    // The old image stays until the new one is decoded: no blank frame.
    _image = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
    update();
}

QString AppIconCircle::letter() const { return _name.isEmpty() ? QStringLiteral("?") : _name.left(1).toUpper(); }

void AppIconCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, kSize, kSize);
    QPainterPath circle;
    circle.addEllipse(disc);
    if (!_image.isNull()) {
        painter.fillPath(circle, AppColors::color(AppColors::white));
        // The enlarged image overhangs the disc, so the clip cuts it to the circle; the white
        // below shows through transparent pixels.
        painter.setClipPath(circle);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Cover fit, then 1.12 times larger about the centre.
        const QSizeF source = _image.size();
        // The larger ratio fills the square on both axes. A 100 by 200 image gets 0.5 * 1.12 =
        // 0.56 and is drawn 56 by 112 from (-3, -31).
        const qreal scale = std::max(kSize / source.width(), kSize / source.height()) * 1.12;
        const QSizeF shown = source * scale;
        painter.drawImage(QRectF(QPointF((kSize - shown.width()) / 2, (kSize - shown.height()) / 2), shown), _image);
        return;
    }
    painter.fillPath(circle, AppColors::color(AppColors::bevelShadow));
    painter.setPen(AppColors::color(AppColors::white));
    painter.setFont(AppFonts::font(AppFonts::tovra, 20));
    painter.drawText(disc, Qt::AlignCenter, letter());
}

}  // namespace tovra
