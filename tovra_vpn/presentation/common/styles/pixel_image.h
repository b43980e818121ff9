#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class QPainter;

namespace tovra {

// Pictures of the look, loaded from the resources by their asset path
// ("assets/alert.webp") and drawn without smoothing.
namespace PixelImage {
// The picture at `assetPath`, cached; a null image (and one warning) when it
// cannot be loaded.
QImage load(const QString& assetPath);
// Decodes those of `assetPaths` not cached yet on the thread pool, then
// caches them: a page built later draws them without decoding them on the
// loop. Pictures that cannot be loaded are cached null, as load() does.
QCoro::Task<void> preload(QStringList assetPaths);
// Whether load() answers `assetPath` from the cache.
bool isCached(const QString& assetPath);
// A PNG file's picture as ARGB32, or a null image when `data` is no PNG.
QImage fromPng(const QByteArray& data);
// Draws `image` scaled into `target` with nearest-neighbour sampling.
void draw(QPainter& painter, const QRectF& target, const QImage& image);
}  // namespace PixelImage

}  // namespace tovra
