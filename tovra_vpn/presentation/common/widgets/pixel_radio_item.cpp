/*
 * Paints a selectable row and turns a left click or a key press into a callback. The row does not
 * change its own selection on a tap; the owner does that through setSelected. The image and label
 * rectangles are computed left to right and mirrored for the layout direction, and the label area
 * serves both as the hover target and as the outline. Press and hover are separate flags, each of
 * which repaints the row when it changes.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/dashed_border.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tovra {

namespace {
constexpr int kSide = 14;
constexpr int kVertical = 8;
constexpr int kImage = 18;
constexpr int kGap = 10;
constexpr int kLabelHeight = 36;
constexpr int kLabelIndent = 10;
}  // namespace

PixelRadioItem::PixelRadioItem(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _label(label), _selected(selected), _onTap(std::move(onTap)) {
    // Without tracking, move events would arrive only while a button is held, and the hover
    // outline would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PixelRadioItem::setSelected(bool selected) {
    _selected = selected;
    update();
}

QRect PixelRadioItem::imageRect() const {
    // The picture is centred on the label's height: its top is 8 + (36 - 18) / 2 = 17.
    return RtlMirror::place(QRect(kSide, kVertical + (kLabelHeight - kImage) / 2, kImage, kImage), rect(),
                            layoutDirection());
}

QRect PixelRadioItem::labelAreaRect() const {
    const int left = kSide + kImage + kGap;
    // The area starts at 14 + 18 + 10 = 42; in a row 300 px wide it is 300 - 14 - 42 = 244 px. The
    // clamp keeps a very narrow row from giving a negative width.
    return RtlMirror::place(QRect(left, kVertical, std::max(0, width() - kSide - left), kLabelHeight), rect(),
                            layoutDirection());
}

QRect PixelRadioItem::labelTextRect() const {
    const QRect area = labelAreaRect();
    // The indent goes on the side where the text starts, so the already mirrored area is trimmed
    // at the right in a right-to-left layout.
    return layoutDirection() == Qt::RightToLeft ? area.adjusted(0, 0, -kLabelIndent, 0)
                                                : area.adjusted(kLabelIndent, 0, 0, 0);
}

QSize PixelRadioItem::sizeHint() const {
    const QFontMetricsF metrics(AppFonts::radioLabel());
    return {kSide * 2 + kImage + kGap + kLabelIndent + static_cast<int>(metrics.horizontalAdvance(_label)),
            kLabelHeight + 2 * kVertical};
}

QSize PixelRadioItem::minimumSizeHint() const { return {0, kLabelHeight + 2 * kVertical}; }

void PixelRadioItem::setLabelHovered(bool hovered) {
    // Every mouse move ends up here, so an unchanged state returns early and saves a repaint.
    if (hovered == _labelHovered) return;
    _labelHovered = hovered;
    update();
}

void PixelRadioItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_pressed) painter.fillRect(rect(), QColor(0, 0, 0, 0x1F));  // tap highlight
    PixelImage::draw(painter, imageRect(),
                     PixelImage::load(_selected ? QStringLiteral("assets/radioButtonActive.png")
                                                : QStringLiteral("assets/radioButton.png")));
    if (_labelHovered) DashedBorderPainter().paint(painter, labelAreaRect());
    const QFont font = AppFonts::radioLabel();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect text = labelTextRect();
    painter.drawText(text, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(_label, Qt::ElideRight, text.width()));
}

void PixelRadioItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    _pressed = true;
    update();
}

void PixelRadioItem::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, even if the pointer has left it.
    if (event->button() != Qt::LeftButton || !_pressed) return;
    _pressed = false;
    update();
    // Dragging out of the row before letting go cancels the tap. The callback runs last, after the
    // pressed state is reset.
    if (rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void PixelRadioItem::mouseMoveEvent(QMouseEvent* event) {
    setLabelHovered(labelAreaRect().contains(event->position().toPoint()));
}

void PixelRadioItem::leaveEvent(QEvent*) { setLabelHovered(false); }

void PixelRadioItem::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && _onTap) {
        _onTap();
        return;
    }
    // Without a callback, even Space and Return reach the base class, which ignores them so that a
    // parent may handle them.
    QWidget::keyPressEvent(event);
}

}  // namespace tovra
