/*
 * Draws the bottom bar and its two tab buttons, and reports taps on them. A click goes through
 * _goTo() to the owner's callback; the highlight moves only when setCurrent() is called, so the
 * owner decides whether the page really changes. The bar has no layout: placeTabs() sets both
 * buttons' geometry and has to run again after a change of size or direction. Positions are worked
 * out left to right first and then passed through RtlMirror.
 */
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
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

constexpr int kTabInnerMargin = 6;
constexpr int kIconGap = 8;

PixelEdge edge(QRgb color) { return {color, 2}; }

PixelFrame raisedTab() {
    using namespace AppColors;
    return {{edge(bevelLight), edge(bevelLight), edge(bevelDark), edge(bevelDark), faceGrey},
            {edge(sunkenLight), edge(sunkenLight), edge(bevelShadow), edge(bevelShadow), faceGrey}};
}

// The texture laid from the centre of `rect` outwards.
void tileFromCentre(QPainter& painter, const QRect& rect, const QImage& tile) {
    // A null image has zero width and height, which would mean a division by zero below and loops
    // that never advance.
    if (tile.isNull() || rect.isEmpty()) return;
    const QSize size = tile.size();
    const QPoint centre = rect.center();
    // Steps back from the centred tile by whole tiles until the rect's left edge is covered. For a
    // rect from x 4 that is 100 wide and a 32 px tile, the centre is 53 and the middle tile starts
    // at 37; 33 / 32 rounds up to 2, so drawing starts at 37 - 64 = -27. The clip cuts off the
    // overhang.
    const int startX = centre.x() - size.width() / 2 -
                       static_cast<int>(std::ceil((centre.x() - size.width() / 2.0 - rect.left()) / size.width())) *
                           size.width();
    const int startY = centre.y() - size.height() / 2 -
                       static_cast<int>(std::ceil((centre.y() - size.height() / 2.0 - rect.top()) / size.height())) *
                           size.height();
    painter.save();
    painter.setClipRect(rect);
    for (int y = startY; y < rect.bottom() + 1; y += size.height())
        for (int x = startX; x < rect.right() + 1; x += size.width()) painter.drawImage(QPoint(x, y), tile);
    painter.restore();
}

}  // namespace

NavTabButton::NavTabButton(QString iconAsset, QString label, QWidget* parent)
    : QAbstractButton(parent), _icon(PixelImage::load(iconAsset)) {
    setText(std::move(label));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavTabButton::setSelected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    update();
}

QFont NavTabButton::labelFont() { return AppFonts::font(AppFonts::tovra, 18, QFont::Bold); }

// Room for the unshortened label: one 50.3 px wide gives 51 + 32 + 8 + 2 * (6 + 4) = 111. The 4
// matches the two 2 px edges that raisedTab() draws on a side.
QSize NavTabButton::sizeHint() const {
    const qreal label = QFontMetricsF(labelFont()).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(label)) + kIconSize + kIconGap + 2 * (kTabInnerMargin + 4), kHeight};
}

// No minimum width is asked for, because paintEvent() shortens the label when the tab is narrow.
QSize NavTabButton::minimumSizeHint() const { return {0, kHeight}; }

void NavTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect content = paintPixelFrame(painter, rect(), _selected ? PixelFrame::sunken(AppColors::faceGrey) : raisedTab());
    if (_selected) tileFromCentre(painter, content, PixelImage::load(QStringLiteral("assets/forbuttons.png")));

    const QRect inner = content.marginsRemoved(QMargins(kTabInnerMargin, kTabInnerMargin, kTabInnerMargin, kTabInnerMargin));
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // Kept at zero or more, since a very narrow tab would otherwise give a negative width.
    const qreal labelRoom = std::max<qreal>(0, inner.width() - kIconSize - kIconGap);
    const QString label = metrics.elidedText(text(), Qt::ElideRight, labelRoom);
    // Measured after shortening, so that icon, gap and the label as shown are centred as one
    // group. With 200 px inside and a 60 px label the row is 32 + 8 + 60 = 100 wide and starts 50
    // px in.
    const qreal labelWidth = metrics.horizontalAdvance(label);
    const qreal rowWidth = kIconSize + kIconGap + labelWidth;
    const qreal left = inner.left() + (inner.width() - rowWidth) / 2;
    const QRectF iconLtr(left, inner.top() + (inner.height() - kIconSize) / 2.0, kIconSize, kIconSize);
    const QRectF labelLtr(left + kIconSize + kIconGap, inner.top(), labelWidth, inner.height());
    const QRectF within(rect());
    // Mirrored within the whole widget, as is the label below, so in a right-to-left layout the
    // two swap sides together.
    PixelImage::draw(painter, RtlMirror::place(iconLtr, within, layoutDirection()), _icon);
    painter.setFont(font);
    painter.setPen(AppColors::color(AppColors::black));
    painter.drawText(RtlMirror::place(labelLtr, within, layoutDirection()), Qt::AlignCenter, label);
}

BottomNav::BottomNav(BottomNavTab current, std::function<void(BottomNavTab)> onSelect, QWidget* parent)
    : QWidget(parent), _current(current), _onSelect(std::move(onSelect)),
      _vpn(new NavTabButton(QStringLiteral("assets/win.webp"), QStringLiteral("VPN"), this)),
      _setup(new NavTabButton(QStringLiteral("assets/logo.png"), AppLocalizations::of().setupTab(), this)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_vpn, &QAbstractButton::clicked, this, [this] { _goTo(BottomNavTab::vpn); });
    connect(_setup, &QAbstractButton::clicked, this, [this] { _goTo(BottomNavTab::setup); });
    setCurrent(current);
}

// Changes the state and the highlight without calling _onSelect, so the owner can call it from
// inside that callback without a loop.
void BottomNav::setCurrent(BottomNavTab current) {
    _current = current;
    _vpn->setSelected(current == BottomNavTab::vpn);
    _setup->setSelected(current == BottomNavTab::setup);
}

// Leaves _current alone, so until the owner calls setCurrent() another tap on the same tab reports
// it again. An empty callback is allowed.
void BottomNav::_goTo(BottomNavTab tab) {
    if (tab != _current && _onSelect) _onSelect(tab);
}

// At a width of 393 the content is 361 wide from x 16, each tab is 170, and the second starts at
// 16 + 361 - 170 = 207. The second tab is placed from the right edge, so a pixel lost in halving
// widens the gap, here to 21. At 700 the content stops at 540 and starts at x 80.
void BottomNav::placeTabs() {
    const int contentWidth = std::min(width() - 2 * kPadding, kMaxContentWidth);
    const int left = (width() - contentWidth) / 2;
    const int tabWidth = std::max(0, (contentWidth - kGap) / 2);
    const QRect first(left, kPadding, tabWidth, NavTabButton::kHeight);
    const QRect second(left + contentWidth - tabWidth, kPadding, tabWidth, NavTabButton::kHeight);
    _vpn->setGeometry(RtlMirror::place(first, rect(), layoutDirection()));
    _setup->setGeometry(RtlMirror::place(second, rect(), layoutDirection()));
}

void BottomNav::resizeEvent(QResizeEvent*) { placeTabs(); }

bool BottomNav::event(QEvent* event) {
    // A change of direction need not change the size, so resizeEvent() cannot be relied on to move
    // the tabs.
    if (event->type() == QEvent::LayoutDirectionChange) placeTabs();
    // Only this label is translated; the other tab's text is the same in each language.
    if (event->type() == QEvent::LanguageChange) _setup->setText(AppLocalizations::of().setupTab());
    return QWidget::event(event);
}

void BottomNav::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::footerEdge());
}

}  // namespace tovra
