#include "presentation/common/widgets/w95_toggle.h"

#include "presentation/common/styles/app_colors.h"
#include "presentation/common/styles/pixel_frame.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tovra {

namespace {
constexpr int kTrackInset = 2;
}

W95Toggle::W95Toggle(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)), position_(value ? 1 : 0),
      slide_(new QVariantAnimation(this)) {
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    slide_->setDuration(kSlideMs);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    slide_->setEasingCurve(easeInOut);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toReal();
        update();
    });
}

void W95Toggle::setValue(bool value) {
    if (value == value_) return;
    value_ = value;
    slide_->stop();
    slide_->setStartValue(position_);
    slide_->setEndValue(value ? 1.0 : 0.0);
    slide_->start();
    update();
}

QRect W95Toggle::trackRect() const {
    return rect().marginsRemoved(PixelFrame::sunken(0).edges()).adjusted(kTrackInset, kTrackInset, -kTrackInset,
                                                                           -kTrackInset);
}

QRect W95Toggle::knobRect() const {
    const QRect track = trackRect();
    const int travel = track.width() - kKnob;
    // Off is at the left in every language, as on the desktop it imitates.
    const int x = track.left() + static_cast<int>(std::lround(position_ * travel));
    return {x, track.top() + (track.height() - kKnob) / 2, kKnob, kKnob};
}

void W95Toggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRgb face = value_ ? AppColors::toggleOn : AppColors::white;
    paintPixelFrame(painter, rect(), PixelFrame::sunken(face));
    paintPixelFrame(painter, knobRect(), PixelFrame::knob());
}

void W95Toggle::mousePressEvent(QMouseEvent* event) { event->accept(); }

void W95Toggle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onChanged_)
        onChanged_(!value_);
}

void W95Toggle::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && onChanged_) {
        onChanged_(!value_);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tovra
