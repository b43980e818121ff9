/*
 * Draws a bevelled push button with a caption, optional icons on both sides and a spinner while
 * busy. The setters store their value and ask for a repaint; those that touch the action or the
 * busy state go through refreshEnabled(), which keeps Qt's enabled flag equal to isActive().
 * Painting starts from contentRect(), which depends on the frame shown, and captionRect() takes
 * the room for padding and icons out of it. Painting and captionSize() use the same rectangle, so
 * the reported size matches the layout.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/dashed_border.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {
constexpr int kContentInset = 4;
constexpr int kSpinnerSize = 22;
constexpr int kLeadingGap = 10;
constexpr int kTrailingGap = 8;
}  // namespace

// Without an action the button starts disabled, and setOnTap() enables it later. The click handler
// asks isActive() again, so an empty action is not called.
PixelActionButton::PixelActionButton(const QString& label, Action onTap, QWidget* parent)
    : QAbstractButton(parent), _onTap(std::move(onTap)) {
    setText(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isActive()) _onTap();
    });
    refreshEnabled();
}

void PixelActionButton::refreshEnabled() {
    setEnabled(isActive());
    // An action may make its own button busy while it is held down; this drops the pressed look. A
    // selected button still looks pressed, since that flag is separate.
    if (!isActive()) setDown(false);
    update();
}

void PixelActionButton::setOnTap(Action onTap) {
    _onTap = std::move(onTap);
    refreshEnabled();
}

void PixelActionButton::setButtonHeight(int height) {
    _height = height;
    // The height reaches the layout through sizeHint(), as the vertical policy is fixed, so the
    // layout has to be told.
    updateGeometry();
}

void PixelActionButton::setShrinkLabel(bool shrink) {
    _shrinkLabel = shrink;
    update();
}

void PixelActionButton::setSelected(bool selected) {
    _selected = selected;
    update();
}

// The animation is made on the first busy state, belongs to the button and is reused. It makes one
// turn a second without end, so it must be stopped when the button is no longer busy.
void PixelActionButton::setBusy(bool busy) {
    _busy = busy;
    if (busy && !_spinner) {
        _spinner = new QVariantAnimation(this);
        _spinner->setStartValue(0.0);
        _spinner->setEndValue(360.0);
        _spinner->setDuration(1000);
        _spinner->setLoopCount(-1);
        connect(_spinner, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    if (_spinner) busy ? _spinner->start() : _spinner->stop();
    refreshEnabled();
}

void PixelActionButton::setFontSize(qreal size) {
    _fontSize = size;
    update();
}

void PixelActionButton::setHorizontalPadding(int padding) {
    _horizontalPadding = padding;
    update();
}

void PixelActionButton::setLeading(const QImage& image, QSize size) {
    _leading = image;
    _leadingSize = size;
    update();
}

void PixelActionButton::setTrailing(Trailing trailing) {
    _trailing = std::move(trailing);
    update();
}

PixelActionButton::Trailing PixelActionButton::chevron() {
    return {QSizeF(PixelChevron::kWidth, PixelChevron::kHeight),
            [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r); }};
}

// The edges come from the frame now shown, so the caption and the hover outline follow a change
// between the raised and pressed looks.
QRect PixelActionButton::contentRect() const {
    const PixelFrame frame = isPressedLook() ? PixelFrame::pressed() : PixelFrame::raised();
    return rect().marginsRemoved(frame.edges()).adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset);
}

// With an area from 20 to 220, a leading image 24 wide and a trailing icon 10 wide, the caption
// runs from 20 + 24 + 10 = 54 to 220 - 10 - 8 = 202. This is worked out left to right and then
// mirrored for right-to-left layouts. Without icons the whole area is returned.
QRectF PixelActionButton::captionRect() const {
    QRectF area = QRectF(contentRect()).adjusted(_horizontalPadding, 0, -_horizontalPadding, 0);
    const bool row = !_leading.isNull() || _trailing.paint;
    if (!row) return area;
    qreal start = area.left(), end = area.right();
    if (!_leading.isNull()) start += _leadingSize.width() + kLeadingGap;
    if (_trailing.paint) end -= _trailing.size.width() + kTrailingGap;
    const QRectF caption(start, area.top(), std::max<qreal>(0, end - start), area.height());
    return RtlMirror::place(caption, QRectF(rect()), layoutDirection());
}

// A shrinking label may go down to 3 below the set size, so 18 may become 15; paintEvent() passes
// the same limit.
qreal PixelActionButton::captionSize() const {
    if (!_shrinkLabel) return _fontSize;
    return ShrinkToFitText::fittingSize(text(), AppFonts::buttonLabel(_fontSize), _fontSize - 3,
                                        captionRect().width());
}

// A caption 100.2 wide counts as 101; with padding 8 and inset 4 the width is 101 + 16 + 8 = 125
// plus the frame's edges.
QSize PixelActionButton::sizeHint() const {
    // Rounded up, and room for the wider of the raised and the pressed
    // frames, so the caption is never shortened.
    const int caption =
        static_cast<int>(std::ceil(ShrinkToFitText::textWidth(text(), AppFonts::buttonLabel(_fontSize))));
    const QMargins raised = PixelFrame::raised().edges();
    const QMargins pressed = PixelFrame::pressed().edges();
    const int edges = std::max(raised.left() + raised.right(), pressed.left() + pressed.right());
    return {caption + 2 * _horizontalPadding + 2 * kContentInset + edges, _height};
}

// The zero width lets a layout make the button narrower than its caption.
QSize PixelActionButton::minimumSizeHint() const { return {0, _height}; }

bool PixelActionButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
            _hovered = true;
            update();
            break;
        case QEvent::HoverLeave:
            _hovered = false;
            update();
            break;
        default:
            break;
    }
    // The base class must still get the hover events, as they are only observed here.
    return QAbstractButton::event(event);
}

void PixelActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), isPressedLook() ? PixelFrame::pressed() : PixelFrame::raised());
    const QRect content = contentRect();
    if (isActive() && _hovered) DashedBorderPainter().paint(painter, content);

    // The spinner takes the place of the caption and both icons, hence the early return.
    if (_busy) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppColors::color(AppColors::windowNavy), 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // The 2 px pen straddles its path, so a path 20 wide draws a ring 22 wide. The extra 0.5
        // aims at the middle of the centre pixel: a centre of 50 gives a path from 40.5 to 60.5.
        const QRectF ring(content.center().x() - kSpinnerSize / 2.0 + 1 + 0.5,
                          content.center().y() - kSpinnerSize / 2.0 + 1 + 0.5, kSpinnerSize - 2, kSpinnerSize - 2);
        const qreal angle = _spinner ? _spinner->currentValue().toReal() : 0;
        // Qt counts arcs in sixteenths of a degree, counter-clockwise. The minus sign makes the
        // ring turn clockwise, and 270 * 16 leaves a quarter of it open.
        painter.drawArc(ring, int(-angle * 16), 270 * 16);
        return;
    }

    const QColor ink = AppColors::color(isActive() ? AppColors::inkDark : AppColors::bevelShadow);
    const QFont style = AppFonts::buttonLabel(_fontSize);
    const QRectF caption = captionRect();
    const bool row = !_leading.isNull() || _trailing.paint;
    const Qt::Alignment align = row ? (Qt::AlignLeading | Qt::AlignVCenter) : Qt::AlignCenter;
    // Without shrinking, the smallest size equals the full one, which keeps the font size fixed.
    ShrinkToFitText::paintText(painter, caption, text(), style, _shrinkLabel ? _fontSize - 3 : _fontSize, 1, ink,
                               align, layoutDirection());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF area = QRectF(content).adjusted(_horizontalPadding, 0, -_horizontalPadding, 0);
    // In right-to-left layouts the image changes sides but is not flipped, unlike the trailing
    // icon, which is painted through RtlMirror.
    if (!_leading.isNull()) {
        const qreal x = rtl ? area.right() - _leadingSize.width() : area.left();
        PixelImage::draw(painter,
                         QRectF(x, area.center().y() - _leadingSize.height() / 2.0, _leadingSize.width(),
                                _leadingSize.height()),
                         _leading);
    }
    if (_trailing.paint) {
        const qreal x = rtl ? area.left() : area.right() - _trailing.size.width();
        const QRectF icon(QPointF(x, area.center().y() - _trailing.size.height() / 2), _trailing.size);
        RtlMirror::paint(painter, icon, layoutDirection(), _trailing.paint);
    }
}

}  // namespace tovra
