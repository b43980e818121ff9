#include "tovra_vpn/presentation/common/styles/pixel_image.h"

#include "tovra_vpn/presentation/common/styles/kit_resources.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QPainter>

#include <png.h>

namespace tovra::PixelImage {

QImage fromPng(const QByteArray& data) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.constData(), static_cast<size_t>(data.size()))) return {};
    // Decoded straight into the format Qt's own reader gives for a PNG with
    // alpha (one 32-bit 0xAARRGGBB word per pixel, not premultiplied): a
    // conversion afterwards took longer than the decoding.
    png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
    if (image.isNull() ||
        !png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}

QImage load(const QString& assetPath) {
    KitResources::ensure();
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(assetPath);
    if (found != cache.constEnd()) return *found;
    const QString path = QStringLiteral(":/") + assetPath;
    QImage image;
    if (assetPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        // Qt's reader would first load every image-format plugin to ask it
        // about PNG, which none of them handles.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) image = fromPng(file.readAll());
    } else {
        image = QImage(path);
    }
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
