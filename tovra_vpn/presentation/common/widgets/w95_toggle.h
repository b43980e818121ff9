#pragma once

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tovra {

// A 48 by 30 on/off switch. A tap (or Space) reports the opposite of
// `value` through onChanged; the caller sets the new value, the switch never
// moves by itself. The knob slides in 150 ms when the value changes.
class W95Toggle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 30;
    static constexpr int kKnob = 18;
    static constexpr int kSlideMs = 150;

    explicit W95Toggle(bool value = false, std::function<void(bool)> onChanged = {}, QWidget* parent = nullptr);

    void setValue(bool value);
    // The same without the slide: the knob stands at `value` at once (a
    // value loaded before the user saw the switch, not one just changed).
    void setValueWithoutSlide(bool value);
    bool value() const { return _value; }
    // The knob's left edge, from 0 (off) to 1 (on) along the track.
    qreal knobPosition() const { return _position; }
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect trackRect() const;

    bool _value;
    std::function<void(bool)> _onChanged;
    qreal _position;
    QVariantAnimation* _slide;
};

}  // namespace tovra
