/*
 * Chooses a font size at which a text fits the width, then draws it on one line or wrapped. The
 * work sits in static functions that take all they need as arguments, so other widgets can paint
 * the same way without an instance. paintText() asks fittingSize() for the size, checks the result
 * with fits(), and falls back to wrappedLines() when the text is still too wide and more than one
 * line is allowed. The widget itself stores the text and style and passes them on. The size is
 * computed anew for each paint or query, so it follows the current width.
 */
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/myanmar_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tovra {

ShrinkToFitText::ShrinkToFitText(QString text, QFont style, qreal minFontSize, int maxLines, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _style(std::move(style)), _minFontSize(minFontSize),
      _maxLines(maxLines) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Line breaks split the text and the widest piece counts, so the result is not the sum of the
// lines.
qreal ShrinkToFitText::textWidth(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

bool ShrinkToFitText::fits(const QString& text, const QFont& font, qreal width) {
    if (!std::isfinite(width)) return true;  // unbounded or not a number
    return textWidth(text, font) <= width;
}

// Returns the first size that fits, or the last step that is not below the minimum. From 16 with a
// minimum of 14 it tries 16, 15.5, 15 and 14.5, then returns 14 without measuring it, so a caller
// that needs to know must ask fits() again. With a minimum of 14.3 it stops at 14.5. A style that
// starts below the minimum keeps its size.
qreal ShrinkToFitText::fittingSize(const QString& text, const QFont& style, qreal minFontSize, qreal width) {
    qreal size = AppFonts::pixelSize(style);
    if (size <= 0) size = minFontSize;
    if (!std::isfinite(width)) return size;
    while (size - 0.5 >= minFontSize) {
        if (fits(text, AppFonts::withPixelSize(style, size), width)) break;
        size -= 0.5;
    }
    return size;
}

// Tries the Burmese line starts first and uses QTextLayout when there are none. In both branches
// the last permitted line takes everything from its start to the end of the text. With maxLines 2
// and starts 0, 10 and 20, the first line is characters 0 to 9 and the second runs from 10 to the
// end, elided if too wide.
QStringList ShrinkToFitText::wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines,
                                          Qt::LayoutDirection direction) {
    const QFontMetricsF metrics(font);
    QStringList lines;
    // Burmese wraps between words; a line break counts as a space here.
    const QString paragraph = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QList<qsizetype> burmese = MyanmarText::lineStarts(paragraph, font, width);
    for (qsizetype i = 0; i < burmese.size() && i < maxLines; ++i) {
        if (i == maxLines - 1) {
            lines << metrics.elidedText(paragraph.mid(burmese.at(i)).simplified(), Qt::ElideRight, width);
            break;
        }
        const qsizetype end = i + 1 < burmese.size() ? burmese.at(i + 1) : paragraph.size();
        lines << paragraph.mid(burmese.at(i), end - burmese.at(i)).trimmed();
    }
    if (!burmese.isEmpty()) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width decides how many characters the line takes, so it must be set before
        // textLength() is read.
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void ShrinkToFitText::paintText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& style,
                                qreal minFontSize, int maxLines, QColor color, Qt::Alignment alignment,
                                Qt::LayoutDirection direction) {
    const qreal size = fittingSize(text, style, minFontSize, rect.width());
    const QFont font = AppFonts::withPixelSize(style, size);
    // The chosen size may be the minimum, at which the text can still be too wide, so the fit is
    // measured again here.
    const bool oneLine = fits(text, font, rect.width()) || maxLines <= 1;
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setLayoutDirection(direction);
    // Leading and trailing become left and right here. The result carries Qt::AlignAbsolute, so
    // the painter, which also has the direction, does not flip it a second time.
    const Qt::Alignment visual = QStyle::visualAlignment(direction, alignment);
    if (oneLine) {
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        shown = metrics.elidedText(shown, Qt::ElideRight, rect.width());
        painter.drawText(rect, int(visual | Qt::TextSingleLine), shown);
        painter.restore();
        return;
    }
    // Wrap onto at most maxLines lines; the last one takes the rest, elided.
    const QStringList lines = wrappedLines(text, font, rect.width(), maxLines, direction);
    const qreal lineHeight = MyanmarText::lineStep(font, metrics.height(), text);
    const qreal total = lineHeight * lines.size();
    qreal y = rect.top();
    if (alignment & Qt::AlignVCenter) y += (rect.height() - total) / 2;
    else if (alignment & Qt::AlignBottom) y += rect.height() - total;
    for (const QString& line : lines) {
        painter.drawText(QRectF(rect.left(), y, rect.width(), lineHeight),
                         int((visual & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += lineHeight;
    }
    painter.restore();
}

void ShrinkToFitText::setText(const QString& text) {
    _text = text;
    // The size hint depends on the text, so the parent layout has to be told; colour and alignment
    // need a repaint only.
    updateGeometry();
    update();
}

void ShrinkToFitText::setColor(QColor color) {
    _color = color;
    update();
}

void ShrinkToFitText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

qreal ShrinkToFitText::shownSize() const { return fittingSize(_text, _style, _minFontSize, width()); }

bool ShrinkToFitText::fitsShown() const {
    return fits(_text, AppFonts::withPixelSize(_style, shownSize()), width());
}

// Asks for the width at the style's full size and for the height of all maxLines lines, however
// many the text will use. A step of 18.4 with two lines gives 37.
QSize ShrinkToFitText::sizeHint() const {
    const QFontMetricsF metrics(_style);
    // Wrapped Burmese stands its lines further apart.
    const qreal step = _maxLines > 1 ? MyanmarText::lineStep(_style, metrics.height(), _text) : metrics.height();
    return {static_cast<int>(std::ceil(textWidth(_text, _style))),
            static_cast<int>(std::ceil(step * std::max(1, _maxLines)))};
}

// A minimum width of 0 lets a layout narrow the widget, which is what makes the text shrink.
QSize ShrinkToFitText::minimumSizeHint() const {
    return {0, static_cast<int>(std::ceil(QFontMetricsF(_style).height()))};
}

void ShrinkToFitText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintText(painter, rect(), _text, _style, _minFontSize, _maxLines, _color, _alignment, layoutDirection());
}

}  // namespace tovra
