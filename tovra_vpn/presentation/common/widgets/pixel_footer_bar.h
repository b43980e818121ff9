#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tovra {

// The grey bar at the bottom of a page: 2 px bevelLight at the top and left,
// its content centred with `padding` around it, at most `maxWidth` wide.
class PixelFooterBar : public QWidget {
    Q_OBJECT
public:
    PixelFooterBar(QWidget* child, QMargins padding, std::optional<int> maxWidth = std::nullopt,
                   QWidget* parent = nullptr);

    QWidget* child() const { return _child; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QMargins around() const;
    void placeChild();

    QPointer<QWidget> _child;
    QMargins _padding;
    std::optional<int> _maxWidth;
};

}  // namespace tovra
