#pragma once

#include "tovra_vpn/presentation/common/widgets/pixel_window.h"

#include <QPointer>

namespace tovra {

// A dialog window whose middle scrolls when the application window is too
// low, while the title bar and the part below stay in view. It asks for the
// height that shows everything.
class ScrollingPixelWindow : public PixelWindow {
    Q_OBJECT
public:
    ScrollingPixelWindow(const QString& title, qreal titleFontSize, QWidget* middle, QWidget* bottom = nullptr,
                         QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {363, heightForWidth(363)}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> _middle;
    QPointer<QWidget> _bottom;
};

}  // namespace tovra
