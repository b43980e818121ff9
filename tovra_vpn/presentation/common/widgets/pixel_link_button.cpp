/*
 * Lays out and paints a row with an icon, an elided label and a chevron on a raised frame, and
 * runs a callback on click. layoutRow computes all the geometry, and both painting and the public
 * rectangle getters take it from there, so they agree. Positions are worked out left to right and
 * mirrored at the end. Hover events set a flag that adds the dashed outline.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/dashed_border.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {
constexpr int kIcon = 24;
constexpr int kIconGap = 10;
constexpr int kChevronGap = 8;
constexpr int kInset = 4;
constexpr int kLinkPadding = 8;

// bevelDark at the right and bottom around the raised inner layer.
PixelFrame linkFrame() { return PixelFrame::raised(); }
}  // namespace

PixelLinkButton::PixelLinkButton(QString iconAsset, const QString& label, std::function<void()> onTap,
                                 QWidget* parent)
    : QAbstractButton(parent), _iconAsset(std::move(iconAsset)), _onTap(std::move(onTap)) {
    setText(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The link flag is tested here instead of disabling the widget, so a blocked row keeps its
        // normal look and still takes the click, which then does nothing.
        if (_linkEnabled && _onTap) _onTap();
    });
}

QRect PixelLinkButton::outlineRect() const {
    // The outline lies 4 px inside the frame edges; layoutRow starts from the same rectangle, so
    // the content moves with it.
    return rect().marginsRemoved(linkFrame().edges()).adjusted(kInset, kInset, -kInset, -kInset);
}

// Pins the chevron to the end and centres icon and label as one group in the room before it. With
// 200 px of room and an 80 px label the group is 24 + 10 + 80 = 114, so it starts 43 px in. A 300
// px label is cut to 166, the group fills the room and the start offset is 0.
PixelLinkButton::Layout PixelLinkButton::layoutRow() const {
    const QRectF content = QRectF(outlineRect()).adjusted(kLinkPadding, kLinkPadding, -kLinkPadding, -kLinkPadding);
    const qreal cy = content.center().y();
    const QRectF chevron(content.right() - PixelChevron::kWidth, cy - PixelChevron::kHeight / 2, PixelChevron::kWidth,
                         PixelChevron::kHeight);
    const qreal room = std::max<qreal>(0, chevron.left() - kChevronGap - content.left());
    const QFont font = AppFonts::rowLabel();
    const qreal labelWidth = std::min(QFontMetricsF(font).horizontalAdvance(text()),
                                      std::max<qreal>(0, room - kIcon - kIconGap));
    const qreal group = kIcon + kIconGap + labelWidth;
    const qreal start = content.left() + std::max<qreal>(0, (room - group) / 2);
    Layout layout{QRectF(start, cy - kIcon / 2.0, kIcon, kIcon),
                  QRectF(start + kIcon + kIconGap, content.top(), labelWidth, content.height()), chevron};
    const QRectF all(rect());
    const Qt::LayoutDirection d = layoutDirection();
    // Mirroring against the whole widget comes last, so in a right-to-left layout the order of the
    // three parts flips as well as their positions.
    layout = {RtlMirror::place(layout.icon, all, d), RtlMirror::place(layout.label, all, d),
              RtlMirror::place(layout.chevron, all, d)};
    return layout;
}

QRectF PixelLinkButton::iconRect() const { return layoutRow().icon; }
QRectF PixelLinkButton::labelRect() const { return layoutRow().label; }
QRectF PixelLinkButton::chevronRect() const { return layoutRow().chevron; }

QSize PixelLinkButton::sizeHint() const {
    const QMargins edges = linkFrame().edges();
    const QFontMetricsF metrics(AppFonts::rowLabel());
    // The row is as high as the icon or the text, whichever is higher; rounding up keeps a
    // fractional font height from being clipped.
    const int contentHeight = std::max(kIcon, static_cast<int>(std::ceil(metrics.height())));
    const int contentWidth = kIcon + kIconGap + static_cast<int>(metrics.horizontalAdvance(text())) + kChevronGap +
                             static_cast<int>(PixelChevron::kWidth);
    const int extra = 2 * (kInset + kLinkPadding);
    return {contentWidth + extra + edges.left() + edges.right(), contentHeight + extra + edges.top() + edges.bottom()};
}

QSize PixelLinkButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool PixelLinkButton::event(QEvent* event) {
    // WA_Hover, set in the constructor, makes Qt send these events. They are still passed on to
    // the base class.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
        _hovered = event->type() == QEvent::HoverEnter;
        update();
    }
    return QAbstractButton::event(event);
}

void PixelLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), linkFrame());
    if (_hovered) DashedBorderPainter().paint(painter, outlineRect());
    const Layout layout = layoutRow();
    PixelImage::draw(painter, layout.icon, PixelImage::load(_iconAsset));
    const QFont font = AppFonts::rowLabel();
    painter.setFont(font);
    painter.setPen(AppColors::color(AppColors::inkDark));
    painter.drawText(layout.label, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, layout.label.width() + 0.5));
    PixelChevron::paint(painter, layout.chevron, layoutDirection());
}

}  // namespace tovra
