#include "tovra_vpn/presentation/common/styles/pixel_font_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace tovra {

namespace {

// The font's 2 on its grid of 5 by 7 squares, with the single square of
// its foot on the right taken away and its foot drawn across the whole
// width, as a 2 is drawn on that grid.
QPainterPath twoPath(const QFont& font, const QPointF& origin) {
    QPainterPath path;
    path.addText(origin, font, QStringLiteral("2"));
    const QRectF box = path.boundingRect();
    if (box.isEmpty()) return path;
    const qreal w = box.width() / 5;
    const qreal h = box.height() / 7;
    // The squares of the outline overlap a little: the cut takes a margin.
    QPainterPath foot;
    foot.addRect(QRectF(box.left() + 4 * w - 0.3 * w, box.top() + 5 * h - 0.3 * h, 1.6 * w, 1.3 * h));
    QPainterPath bar;
    bar.addRect(QRectF(box.left(), box.top() + 6 * h, 5 * w, h));
    return path.subtracted(foot).united(bar);
}

}  // namespace

void paintPixelFontLine(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
                        const QFont& font) {
    const QFontMetricsF metrics(font, painter.device());
    const qreal width = metrics.horizontalAdvance(text);
    qreal x = rect.left();
    if (alignment & Qt::AlignRight) x = rect.right() - width;
    else if (alignment & Qt::AlignHCenter) x = rect.left() + (rect.width() - width) / 2;
    qreal baseline = rect.top() + metrics.ascent();
    if (alignment & Qt::AlignBottom) baseline = rect.bottom() - metrics.descent();
    else if (alignment & Qt::AlignVCenter) baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    // Whole pixels, so each square of the design covers whole pixels as
    // the font's own glyphs do.
    const QPointF origin(std::round(x), std::round(baseline));
    painter.save();
    painter.setFont(font);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Each character where the line's shaping puts it; the 2s drawn apart.
    QTextLayout layout(text, font, painter.device());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    const QList<QPointF> positions = runs.size() == 1 ? runs.first().positions() : QList<QPointF>();
    if (positions.size() != text.size() || !text.contains(QLatin1Char('2'))) {
        painter.drawText(origin, text);
    } else {
        // The runs between the 2s, each from its place in the line.
        int start = 0;
        for (int i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != QLatin1Char('2')) continue;
            if (i > start) painter.drawText(origin + QPointF(positions[start].x(), 0), text.mid(start, i - start));
            if (i < text.size())
                painter.fillPath(twoPath(font, origin + QPointF(positions[i].x(), 0)), painter.pen().color());
            start = i + 1;
        }
    }
    painter.restore();
}

}  // namespace tovra
