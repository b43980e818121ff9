/*
 * Lets QLabel do the work unless the text is Burmese and wraps onto several lines, in which case
 * it measures and paints the lines itself. laysOutItself() makes that choice for both
 * heightForWidth() and paintEvent(); the two must agree, or the space reserved would not match
 * what is painted. Both take their lines from linesFor() and their spacing from lineStep().
 */
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "tovra_vpn/presentation/common/styles/myanmar_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace tovra {

// Plain text matters here: wrapping and painting use text() as it stands, so markup would show as
// characters.
WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

bool WrappedLabel::laysOutItself(const QStringList& lines) const {
    return wordWrap() && lines.size() > 1 && MyanmarText::contains(text());
}

qreal WrappedLabel::lineStep() const {
    return MyanmarText::lineStep(font(), std::ceil(QFontMetricsF(font()).height()), text());
}

int WrappedLabel::chromeWidth() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right() + 2 * margin();
}

int WrappedLabel::chromeHeight() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom() + 2 * margin();
}

// Margins come off the width before wrapping, matching the area paintEvent() draws in. The floor
// of 1 keeps a very narrow label from wrapping at zero or a negative width.
QStringList WrappedLabel::linesFor(int width) const {
    return MyanmarText::wrappedLines(text(), font(), std::max(1, width - chromeWidth()));
}

QStringList WrappedLabel::shownLines() const { return linesFor(width()); }

int WrappedLabel::heightForWidth(int width) const {
    if (!MyanmarText::contains(text())) return QLabel::heightForWidth(width);
    const QStringList lines = linesFor(width);
    if (!laysOutItself(lines)) return QLabel::heightForWidth(width);
    // Three lines with a step of 24.5 make 73.5, rounded up to 74, plus the margins.
    return static_cast<int>(std::ceil(lines.size() * lineStep())) + chromeHeight();
}

// Keeps QLabel's preferred width and raises the height when the wider line spacing needs more.
QSize WrappedLabel::sizeHint() const {
    const QSize own = QLabel::sizeHint();
    if (!MyanmarText::contains(text())) return own;
    return {own.width(), std::max(own.height(), heightForWidth(own.width()))};
}

// The height at the narrowest width would be the height of one word a line:
// the layout asks heightForWidth at the width it gives instead.
QSize WrappedLabel::minimumSizeHint() const { return QLabel::minimumSizeHint(); }

void WrappedLabel::paintEvent(QPaintEvent* event) {
    // Text without Burmese leaves the list empty, which sends it to QLabel below and saves the
    // wrapping.
    const QStringList lines = MyanmarText::contains(text()) ? linesFor(width()) : QStringList();
    if (!laysOutItself(lines)) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const qreal step = lineStep();
    const qreal total = step * lines.size();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal top = area.top();
    if (align & Qt::AlignVCenter) top += (area.height() - total) / 2;
    else if (align & Qt::AlignBottom) top += area.height() - total;
    const int flags = int((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine);
    for (const QString& line : lines) {
        // The box is widened to whole pixels while top keeps its fraction, so rounding does not
        // add up from line to line.
        const QRect box = QRectF(area.left(), top, area.width(), step).toAlignedRect();
        style()->drawItemText(&painter, box, flags, palette(), isEnabled(), line, foregroundRole());
        top += step;
    }
}

}  // namespace tovra
