/*
 * Paints two pieces of a server row straight onto a caller's painter: a round picture with a white
 * rim, and a single elided line of text. Neither keeps any state between calls.
 */
#include "tovra_vpn/presentation/common/frame/flag_circle.h"

#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tovra {

void paintFlagCircle(QPainter& painter, const QRectF& disc, const QString& asset) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(disc);
    QImage image = PixelImage::load(asset);
    // If this picture fails to load too, the plain white disc is what remains.
    if (image.isNull()) image = PixelImage::load(QString::fromLatin1(VlessStaticUi::kCountryMapAsset));
    const QRectF inner = disc.adjusted(2, 2, -2, -2);
    QPainterPath clip;
    clip.addEllipse(inner);
    painter.setClipPath(clip);
    if (!image.isNull()) {
        // The image covers the circle and the clip cuts the excess: 60 by 40 over a 20 by 20
        // circle becomes 30 by 20, losing 5 at each side.
        const QSizeF cover = QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(inner.center().x() - cover.width() / 2, inner.center().y() - cover.height() / 2,
                                 cover.width(), cover.height()),
                          image);
    }
    painter.restore();
}

void paintElidedLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, QColor colour,
                     Qt::Alignment alignment) {
    // The font and pen stay set on the painter afterwards, unlike in paintFlagCircle, which
    // restores its state.
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, alignment | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()));
}

}  // namespace tovra
