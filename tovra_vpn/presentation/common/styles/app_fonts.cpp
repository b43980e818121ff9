#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/styles/kit_resources.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QResource>

namespace tovra::AppFonts {

namespace {

// The bundled fonts are stored uncompressed, so they are used where the
// program holds them: read into the heap, Qt keeps a copy of each, 0.9 MB.
QByteArray fontData(const QString& path) {
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

bool load() {
    static const bool loaded = [] {
        KitResources::ensure();
        bool ok = true;
        const QDir dir(QStringLiteral(":/fonts"));
        const QStringList files = dir.entryList({QStringLiteral("*.ttf")}, QDir::Files);
        if (files.isEmpty()) {
            AppLogger::warning("no bundled fonts in the resources", "AppFonts");
            ok = false;
        }
        for (const QString& file : files) {
            if (QFontDatabase::addApplicationFontFromData(fontData(dir.filePath(file))) < 0) {
                AppLogger::warning("cannot load " + file.toStdString(), "AppFonts");
                ok = false;
            }
        }
        // Myanmar is missing from the pixel and the mono font.
        QFont::insertSubstitution(tovra, notoSansMyanmarUI);
        QFont::insertSubstitution(robotoMono, notoSansMyanmarUI);
        return ok;
    }();
    return loaded;
}

std::vector<std::function<void()>> warmUpSteps(const QList<QFont>& fonts) {
    std::vector<std::function<void()>> steps{[] { static_cast<void>(QFontDatabase::families()); }};
    for (const QFont& font : fonts) {
        steps.emplace_back([font] { static_cast<void>(QFontMetricsF(font).horizontalAdvance(QStringLiteral("Tovra"))); });
    }
    return steps;
}

QFont font(const QString& family, qreal pixelSize, int weight, qreal letterSpacing) {
    QFont f(family);
    f.setFamilies({family, notoSansMyanmarUI});
    // Pixel sizes are whole numbers in Qt; a point size at 72 dpi equals the
    // logical pixel size and keeps fractions (0.5 px steps of ShrinkToFitText).
    f.setPointSizeF(pixelSize * 72.0 / 96.0);  // see withPixelSize
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    // The pixel font is drawn without smoothing: its outlines lie on its
    // pixel grid, so each of its squares covers whole screen pixels at any
    // size from 11 px, where smoothing greyed neighbouring strokes into one
    // ("2" read as "8"). Text in a script it lacks comes from a fallback font
    // drawn the same way, as a 1990s desktop drew every text.
    f.setStyleStrategy(family == tovra ? QFont::NoAntialias : QFont::PreferDefault);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

qreal pixelSize(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

QFont withPixelSize(const QFont& font, qreal size) {
    QFont f(font);
    f.setPointSizeF(size * 72.0 / 96.0);
    return f;
}

QFont dialogBody() { return font(robotoMono, 14, QFont::Normal); }
QFont windowTitle(qreal size) { return font(tovra, size, QFont::Normal, 1); }
QFont buttonLabel(qreal size) { return font(tovra, size, QFont::Medium); }
QFont rowLabel() { return font(tovra, 16); }
QFont radioLabel() { return font(tovra, 18); }
QFont smallLabel() { return font(tovra, 14); }
QFont versionFooter() { return font(tovra, 12); }

}  // namespace tovra::AppFonts
