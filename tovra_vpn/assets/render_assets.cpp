// Renders the client's pictures from their text sources into a folder and
// writes the Qt resource file that lists them together with the fonts.
//
//   tovra_render_assets OUT_DIR QRC_FILE FONT_DIR PIXEL_DIR FLAG_DIR
//
// Pixel pictures (PIXEL_DIR/<path>.px) are character grids with a palette;
// each grid cell becomes scale x scale pixels, so nothing is smoothed. The
// output path is the source path without ".px" under "assets/", and its
// extension picks the format (png or webp). Flags (FLAG_DIR/<Name>.svg) are
// rendered at 96 by 96 clipped to their circle into
// "assets/flags_circle/<Name>.webp".
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr int kFlagSize = 96;

// Every problem below ends here. The exception is caught in main, which prints the message and
// exits with 1, so one bad source stops the whole run.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// Reads the file in two phases: settings and palette lines up to "grid:", then only grid rows.
// With scale 4, a grid of 10 columns and 6 rows gives an image of 40 by 24 pixels.
QImage renderPixelSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) fail("cannot read " + path);
    QHash<QChar, QColor> palette;
    // A full stop is transparent without a palette line; a line that defines it replaces this
    // entry.
    palette.insert('.', Qt::transparent);
    QStringList rows;
    int scale = 1;
    bool inGrid = false;
    int lineNo = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        if (inGrid) {
            // From here on '#' is an ordinary cell and no longer starts a comment. Blank lines are
            // dropped, so an empty row has to be written out in full stops.
            if (!line.trimmed().isEmpty()) rows << line.trimmed();
            continue;
        }
        const QString trimmed = line.trimmed();
        // Because '#' opens a comment here, it cannot be defined as a palette character.
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        if (trimmed == "grid:") {
            inGrid = true;
        } else if (trimmed.startsWith("scale:")) {
            // Text that is no number gives 0, which the check after the loop rejects.
            scale = trimmed.mid(6).trimmed().toInt();
        } else if (trimmed.size() >= 3 && trimmed[1] == ' ') {
            // One character, a space, then the colour: "a #ff0000" makes every 'a' cell red.
            const QColor colour = QColor::fromString(trimmed.mid(2).trimmed());
            if (!colour.isValid()) fail(QString("%1:%2: bad colour").arg(path).arg(lineNo));
            palette.insert(trimmed[0], colour);
        } else {
            fail(QString("%1:%2: cannot read the line").arg(path).arg(lineNo));
        }
    }
    // The first row sets the width below, so there must be one. A file without "grid:" also stops
    // here.
    if (rows.isEmpty() || scale < 1) fail(path + ": no grid or a bad scale");
    const qsizetype width = rows.first().size();
    QImage image(int(width) * scale, int(rows.size()) * scale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int y = 0; y < rows.size(); ++y) {
        // All rows must be as long as the first, or the cell loop would read past a short one. The
        // number reported counts grid rows from 1, not lines of the file.
        if (rows[y].size() != width) fail(QString("%1: grid row %2 has another width").arg(path).arg(y + 1));
        for (int x = 0; x < width; ++x) {
            const auto colour = palette.constFind(rows[y][x]);
            if (colour == palette.constEnd()) fail(QString("%1: '%2' is not in the palette").arg(path, rows[y][x]));
            // At scale 4 the cell x = 3, y = 2 covers pixels 12 to 15 across and 8 to 11 down.
            painter.fillRect(x * scale, y * scale, scale, scale, *colour);
        }
    }
    return image;
}

QImage renderFlag(const QString& path) {
    QSvgRenderer svg(path);
    if (!svg.isValid()) fail("cannot read " + path);
    QImage image(kFlagSize, kFlagSize, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. The corners outside the circle are never painted, so they
    // stay transparent only through this fill.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, kFlagSize, kFlagSize));
    painter.setClipPath(circle);
    // The drawing is stretched to the whole square, so a flag that is not square loses its
    // proportions.
    svg.render(&painter, QRectF(0, 0, kFlagSize, kFlagSize));
    return image;
}

void save(const QImage& image, const QString& outDir, const QString& name) {
    const QString target = outDir + "/" + name;
    // The name may contain subfolders, which QImageWriter does not create itself.
    QDir().mkpath(QFileInfo(target).path());
    QImageWriter writer(target);
    if (target.endsWith(".webp")) writer.setQuality(100);  // lossless
    if (!writer.write(image)) fail("cannot write " + target + ": " + writer.errorString());
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is built, which picks its platform plugin then;
    // "offscreen" lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The program name and five arguments. QGuiApplication has already taken the options it knows
    // out of argc.
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s OUT_DIR QRC_FILE FONT_DIR PIXEL_DIR FLAG_DIR\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString qrcPath = QString::fromLocal8Bit(argv[2]);
    const QDir fontDir(QString::fromLocal8Bit(argv[3]));
    const QDir pixelDir(QString::fromLocal8Bit(argv[4]));
    const QDir flagDir(QString::fromLocal8Bit(argv[5]));
    try {
        QStringList entries;
        QDirIterator pixels(pixelDir.path(), {"*.px"}, QDir::Files, QDirIterator::Subdirectories);
        while (pixels.hasNext()) {
            const QString source = pixels.next();
            // Cuts off ".px": "icons/a.png.px" becomes "assets/icons/a.png".
            const QString name = "assets/" + pixelDir.relativeFilePath(source).chopped(3);
            save(renderPixelSource(source), outDir, name);
            entries << name;
        }
        for (const QString& file : flagDir.entryList({"*.svg"}, QDir::Files)) {
            const QString name = "assets/flags_circle/" + QFileInfo(file).completeBaseName() + ".webp";
            save(renderFlag(flagDir.filePath(file)), outDir, name);
            entries << name;
        }
        // The directory iterator promises no order; sorting keeps the resource file the same from
        // run to run.
        entries.sort();
        // QSaveFile replaces the old file only on commit, so a failure before that leaves the
        // previous list in place.
        QSaveFile qrc(qrcPath);
        if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) fail("cannot write " + qrcPath);
        QTextStream out(&qrc);
        out << "<RCC>\n  <qresource prefix=\"/\">\n";
        for (const QString& entry : entries)
            out << "    <file alias=\"" << entry << "\">" << QDir(outDir).filePath(entry) << "</file>\n";
        for (const QString& font : fontDir.entryList({"*.ttf"}, QDir::Files))
            out << "    <file alias=\"fonts/" << font << "\">" << fontDir.filePath(font) << "</file>\n";
        out << "  </qresource>\n</RCC>\n";
        // The stream buffers its text; it has to reach the file before commit, or the end would be
        // missing.
        out.flush();
        if (!qrc.commit()) fail("cannot write " + qrcPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovra_render_assets: %s\n", error.what());
        return 1;
    }
    return 0;
}
