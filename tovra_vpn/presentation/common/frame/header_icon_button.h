#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

namespace tovra {

// A 50 by 50 tap area of an app bar with a round press highlight; its icon
// sits at the start edge 15 px in, or at the end edge with alignEnd.
class HeaderIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 50;
    static constexpr int kMargin = 15;
    static constexpr int kRippleRadius = 24;

    HeaderIconButton(QWidget* child, std::function<void()> onTap, bool alignEnd = false, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    bool alignEnd() const { return _alignEnd; }
    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeChild();

    QPointer<QWidget> _child;
    std::function<void()> _onTap;
    bool _alignEnd;
};

}  // namespace tovra
