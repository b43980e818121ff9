/*
 * Draws a download's percentage as a row of equal segments inside a sunken frame. The updater's
 * signals only ask for a repaint; painting reads the current percentage, tests each segment
 * against it and fills those that pass. The count and the painting share one test, so they agree.
 */
#include "tovra_vpn/presentation/windows/widgets/windows_update_progress_bar.h"

#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QPainter>

namespace tovra {

namespace {

constexpr int kEdge = 2;
constexpr int kInner = 4;
constexpr int kGap = 2;

const PixelLayer& frame() {
    static const PixelLayer layer{{AppColors::bevelDark, kEdge},
                                  {AppColors::bevelDark, kEdge},
                                  {AppColors::bevelLight, kEdge},
                                  {AppColors::bevelLight, kEdge},
                                  std::nullopt};
    return layer;
}

}  // namespace

WindowsUpdateProgressBar::WindowsUpdateProgressBar(WindowsUpdater* updater, QWidget* parent)
    : QWidget(parent), _updater(updater) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (updater) {
        connect(updater, &WindowsUpdater::receivedChanged, this, qOverload<>(&QWidget::update));
        connect(updater, &WindowsUpdater::totalChanged, this, qOverload<>(&QWidget::update));
    }
}

int WindowsUpdateProgressBar::percent() const { return _updater ? _updater->percent() : 0; }

// At 42 percent segments 0 to 8 pass, as 5·8 is 40 and 5·9 is 45, so the count is 9; 0 gives none
// and 100 gives all 20.
int WindowsUpdateProgressBar::filledCount() const {
    int count = 0;
    for (int k = 0; k < kSegments; ++k) count += segmentFilled(k, percent()) ? 1 : 0;
    return count;
}

// At a width of 212 the inner row is 200 wide and starts at 6, so a slot is 10 and a segment 8;
// segment 3 starts at 36, or at 166 right to left. The lower bound of 0 keeps a narrow bar from
// getting negative widths.
QRectF WindowsUpdateProgressBar::segmentRect(int k) const {
    const QRectF inner = QRectF(rect()).adjusted(kEdge + kInner, kEdge + kInner, -(kEdge + kInner), -(kEdge + kInner));
    const qreal slot = inner.width() / kSegments;
    QRectF segment(inner.left() + k * slot, inner.top(), std::max<qreal>(0, slot - kGap), inner.height());
    // Right to left the row starts at the right; each gap stays on the right.
    if (layoutDirection() == Qt::RightToLeft) segment.moveLeft(inner.right() - (k + 1) * slot);
    return segment;
}

void WindowsUpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelLayer(painter, rect(), frame());
    const int shown = percent();
    for (int k = 0; k < kSegments; ++k) {
        if (segmentFilled(k, shown)) painter.fillRect(segmentRect(k), AppColors::color(AppColors::accentBlue));
    }
}

}  // namespace tovra
