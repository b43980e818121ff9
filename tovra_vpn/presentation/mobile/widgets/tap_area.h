#pragma once

#include <QWidget>

#include <functional>

namespace tovra {

// A widget that runs its action on a completed tap: the button went down
// and came up on it. A release alone (the press went to a dialog that has
// closed meanwhile) does nothing.
class TapArea : public QWidget {
    Q_OBJECT
public:
    explicit TapArea(std::function<void()> onTap = {}, QWidget* parent = nullptr);

    bool isTappable() const { return static_cast<bool>(_onTap); }
    bool isPressed() const { return _pressed; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setPressed(bool pressed);

    std::function<void()> _onTap;
    bool _pressed = false;
};

}  // namespace tovra
