#include "tovra_vpn/presentation/common/styles/pixel_image.h"

#include "tovra_vpn/presentation/common/styles/kit_resources.h"

#include <QDebug>
#include <QHash>
#include <QPainter>

namespace tovra::PixelImage {

QImage load(const QString& assetPath) {
    KitResources::ensure();
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(assetPath);
    if (found != cache.constEnd()) return *found;
    QImage image(QStringLiteral(":/") + assetPath);
    if (image.isNull()) qWarning() << "PixelImage: cannot load" << assetPath;
    cache.insert(assetPath, image);
    return image;
}

void draw(QPainter& painter, const QRectF& target, const QImage& image) {
    if (image.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

}  // namespace tovra::PixelImage
