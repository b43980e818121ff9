#pragma once

#include "tovra_vpn/presentation/common/frame/header_icon_button.h"

#include <QWidget>

#include <functional>

class QPainter;

namespace tovra {

// The white pixel arrow of the back button, 10 by 18. It points back: left
// in left-to-right layouts, right in right-to-left ones.
class BackArrowIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 10;
    static constexpr int kHeight = 18;

    explicit BackArrowIcon(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    // The arrow as drawn into `rect`, pointing right before mirroring.
    static void paintArrow(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The back button of an app bar. Without an action it closes the top page
// when the navigator it is in can go back, and does nothing otherwise.
class HeaderBackButton : public HeaderIconButton {
    Q_OBJECT
public:
    explicit HeaderBackButton(std::function<void()> onTap = {}, QWidget* parent = nullptr);
};

}  // namespace tovra
