/*
 * Lays out and paints an app bar title with an optional icon beside it, centred as one block.
 * layoutFor is the single source of geometry: painting and the public queries each call it afresh,
 * so they agree on line breaks and positions without a cache to invalidate. It takes line breaks
 * from MyanmarText when that offers some, and from QTextLayout otherwise, then mirrors the result
 * for right-to-left.
 */
#include "tovra_vpn/presentation/common/frame/header_title.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/myanmar_text.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tovra {

HeaderTitle::HeaderTitle(QString title, QString iconAsset, qreal iconSize, QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _iconAsset(std::move(iconAsset)), _iconSize(iconSize) {
    if (!_iconAsset.isEmpty()) _icon = PixelImage::load(_iconAsset);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HeaderTitle::setTitle(const QString& title) {
    _title = title;
    // The size hint depends on the text, so the surrounding layout must be told as well as the
    // widget repainted.
    updateGeometry();
    update();
}

// Distance from one line's top to the next. layoutFor and paintEvent must both use it, or the
// painted lines would drift from the block they were centred as.
qreal HeaderTitle::lineStep(qsizetype lines) const {
    const QFont font = titleFont();
    const qreal step = QFontMetricsF(font).height();
    // Two Burmese lines need room between their stacked marks.
    return lines > 1 ? MyanmarText::lineStep(font, step, _title) : step;
}

QFont HeaderTitle::titleFont() { return AppFonts::font(AppFonts::tovra, 20, QFont::Normal, 1); }

HeaderTitle::Layout HeaderTitle::layoutFor(int width) const {
    Layout out;
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    // Goes by the asset name, not the loaded image: an icon that fails to load still keeps its
    // space.
    const bool hasIcon = !_iconAsset.isEmpty();
    const qreal iconPart = hasIcon ? _iconSize + kGap : 0;
    // Never negative, even when the widget is narrower than the icon and gap.
    const qreal room = std::max<qreal>(0, width - iconPart);

    // Lines broken at the room left, the last one cut with an ellipsis.
    const QList<qsizetype> burmese = MyanmarText::lineStarts(_title, font, room);
    QTextLayout text(_title, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    text.setTextOption(option);
    text.beginLayout();
    for (qsizetype i = 0; i < burmese.size() && i < kMaxLines; ++i) {
        const qsizetype end = i + 1 < burmese.size() ? burmese.at(i + 1) : _title.size();
        // The last permitted line takes all the remaining text, so the ellipsis appears only if
        // that text does not fit.
        if (i == kMaxLines - 1) {
            out.lines << metrics.elidedText(_title.mid(burmese.at(i)), Qt::ElideRight, room);
            break;
        }
        out.lines << _title.mid(burmese.at(i), end - burmese.at(i)).trimmed();
    }
    // The condition does not change inside the loop; it only skips this path when the Burmese
    // breaks were used. The loop ends when the text runs out or the last permitted line is filled.
    while (burmese.isEmpty()) {
        QTextLine line = text.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(room);
        if (out.lines.size() == kMaxLines - 1) {
            const QString rest = _title.mid(line.textStart());
            out.lines << metrics.elidedText(rest, Qt::ElideRight, room);
            break;
        }
        out.lines << _title.mid(line.textStart(), line.textLength()).trimmed();
    }
    text.endLayout();
    for (const auto& line : out.lines) out.textWidth = std::max(out.textWidth, metrics.horizontalAdvance(line));
    // A line can measure wider than the room, for instance with trailing letter spacing, and must
    // not push the block off centre.
    out.textWidth = std::min(out.textWidth, room);

    const qreal textHeight = lineStep(out.lines.size()) * std::max<qsizetype>(1, out.lines.size());
    const qreal rowWidth = iconPart + out.textWidth;
    // Width 300, icon 24 and text 100 give a row of 132 starting at 84: icon at 84, text at 116.
    const qreal left = (width - rowWidth) / 2;
    const QRectF whole(0, 0, width, height());
    QRectF iconRect, textRect;
    if (hasIcon) iconRect = QRectF(left, (height() - _iconSize) / 2, _iconSize, _iconSize);
    textRect = QRectF(left + iconPart, (height() - textHeight) / 2, out.textWidth, textHeight);
    // Rounded to whole pixels.
    out.icon = hasIcon ? QRectF(QRectF(iconRect).toRect()) : QRectF();
    out.text = textRect;
    // Each box is reflected about the widget's middle. In the example above the text moves to 300
    // - 216 = 84 and the icon to 300 - 108 = 192, swapping their order.
    if (layoutDirection() == Qt::RightToLeft) {
        if (hasIcon) out.icon = QRectF(whole.width() - out.icon.right(), out.icon.top(), out.icon.width(), out.icon.height());
        out.text = QRectF(whole.width() - textRect.right(), textRect.top(), textRect.width(), textRect.height());
    }
    return out;
}

QStringList HeaderTitle::shownLines() const { return layoutFor(width()).lines; }
QRectF HeaderTitle::iconRect() const { return layoutFor(width()).icon; }
QRectF HeaderTitle::textRect() const { return layoutFor(width()).text; }

QSize HeaderTitle::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const qreal iconPart = _iconAsset.isEmpty() ? 0 : _iconSize + kGap;
    // The preferred width is that of the whole title on one line.
    return {static_cast<int>(std::ceil(iconPart + metrics.horizontalAdvance(_title))),
            static_cast<int>(std::ceil(std::max<qreal>(_iconSize, metrics.height())))};
}

// Zero width lets the bar squeeze the title, which then wraps and elides instead of widening the
// window.
QSize HeaderTitle::minimumSizeHint() const { return {0, sizeHint().height()}; }

void HeaderTitle::paintEvent(QPaintEvent*) {
    const Layout shown = layoutFor(width());
    QPainter painter(this);
    if (!shown.icon.isNull() && !_icon.isNull()) {
        // Fitted inside the square, proportions kept.
        QSizeF fitted = QSizeF(_icon.size()).scaled(shown.icon.size(), Qt::KeepAspectRatio);
        const QRectF target(shown.icon.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        PixelImage::draw(painter, target, _icon);
    }
    painter.setFont(titleFont());
    painter.setPen(AppColors::color(AppColors::white));
    const qreal step = lineStep(shown.lines.size());
    qreal y = shown.text.top();
    for (const auto& line : shown.lines) {
        painter.drawText(QRectF(shown.text.left(), y, shown.text.width(), step),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += step;
    }
}

}  // namespace tovra
