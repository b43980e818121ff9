/*
 * Paints an on/off switch and slides its knob with an animation. A click or Space passes the
 * opposite value to the callback and changes nothing here; the owner must call setValue() for the
 * switch to move. _value is the logical state, while _position is where the knob stands and may
 * lag behind it during a slide.
 */
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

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
    : QWidget(parent), _value(value), _onChanged(std::move(onChanged)), _position(value ? 1 : 0),
      _slide(new QVariantAnimation(this)) {
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    _slide->setDuration(kSlideMs);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    _slide->setEasingCurve(easeInOut);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _position = v.toReal();
        update();
    });
}

// The slide starts from where the knob stands: turned off while at 0.4 on its way to on, it runs
// back from 0.4 to 0 without a jump.
void W95Toggle::setValue(bool value) {
    if (value == _value) return;
    _value = value;
    // start() does nothing on a running animation, so the old slide must be stopped first.
    _slide->stop();
    _slide->setStartValue(_position);
    _slide->setEndValue(value ? 1.0 : 0.0);
    _slide->start();
    update();
}

void W95Toggle::setValueWithoutSlide(bool value) {
    // A slide left running would overwrite _position on its next tick.
    _slide->stop();
    _value = value;
    _position = value ? 1 : 0;
    update();
}

QRect W95Toggle::trackRect() const {
    return rect().marginsRemoved(PixelFrame::sunken(0).edges()).adjusted(kTrackInset, kTrackInset, -kTrackInset,
                                                                           -kTrackInset);
}

// On a 40 px track the travel is 40 - 18 = 22, so position 0.5 puts the knob 11 px from the
// track's left edge.
QRect W95Toggle::knobRect() const {
    const QRect track = trackRect();
    const int travel = track.width() - kKnob;
    // Off is at the left in every language, as on the desktop it imitates.
    const int x = track.left() + static_cast<int>(std::lround(_position * travel));
    return {x, track.top() + (track.height() - kKnob) / 2, kKnob, kKnob};
}

void W95Toggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The face follows _value and changes at once, before the knob arrives.
    const QRgb face = _value ? AppColors::toggleOn : AppColors::white;
    paintPixelFrame(painter, rect(), PixelFrame::sunken(face));
    paintPixelFrame(painter, knobRect(), PixelFrame::knob());
}

// QWidget ignores presses by default; accepting this one makes the matching release come here.
void W95Toggle::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Letting go outside the switch cancels the click.
void W95Toggle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onChanged)
        _onChanged(!_value);
}

void W95Toggle::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && _onChanged) {
        _onChanged(!_value);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tovra
