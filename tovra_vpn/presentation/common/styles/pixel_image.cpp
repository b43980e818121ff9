#include "tovra_vpn/presentation/common/styles/pixel_image.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/styles/kit_resources.h"

#include "async/off_loop.h"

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

namespace {

// Loop only: preload() decodes on the pool but caches on the loop.
QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

// Reads the resources only, so it may run on any thread.
QImage decode(const QString& assetPath) {
    const QString path = QStringLiteral(":/") + assetPath;
    if (assetPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        // Qt's reader would first load every image-format plugin to ask it
        // about PNG, which none of them handles.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? fromPng(file.readAll()) : QImage();
    }
    return QImage(path);
}

void keep(const QString& assetPath, const QImage& image) {
    if (image.isNull()) AppLogger::warning("cannot load " + assetPath.toStdString(), "PixelImage");
    cache().insert(assetPath, image);
}

}  // namespace

QImage load(const QString& assetPath) {
    KitResources::ensure();
    const auto found = cache().constFind(assetPath);
    if (found != cache().constEnd()) return *found;
    QImage image = decode(assetPath);
    keep(assetPath, image);
    return image;
}

QCoro::Task<void> preload(QStringList assetPaths) {
    KitResources::ensure();
    assetPaths.removeDuplicates();
    assetPaths.removeIf([](const QString& path) { return cache().contains(path); });
    if (assetPaths.isEmpty()) co_return;
    auto decoding = offLoop([assetPaths] {
        QList<QImage> images;
        for (const QString& path : assetPaths) images.append(decode(path));
        return images;
    });
    const QList<QImage> images = co_await std::move(decoding);
    for (qsizetype i = 0; i < assetPaths.size(); ++i) {
        // One loaded on the loop meanwhile is kept as it is.
        if (!cache().contains(assetPaths[i])) keep(assetPaths[i], images[i]);
    }
}

bool isCached(const QString& assetPath) { return cache().contains(assetPath); }

void draw(QPainter& painter, const QRectF& target, const QImage& image) {
    if (image.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
    painter.restore();
}

}  // namespace tovra::PixelImage
