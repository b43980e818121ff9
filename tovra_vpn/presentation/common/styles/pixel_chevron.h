#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace tovra {

// The pixel chevron: seven squares on a 10 by 17 canvas forming an arrow that
// points to the end of the line. Drawn 9 px wide, height in proportion, and
// mirrored in right-to-left layouts.
class PixelChevron : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 9;
    static constexpr qreal kHeight = 9 * 17.0 / 10.0;

    explicit PixelChevron(QWidget* parent = nullptr);

    // Paints the left-to-right form into `rect` (scaled from the canvas).
    static void paintShape(QPainter& painter, const QRectF& rect, QColor color = Qt::black);
    // Paints it through RtlMirror for the given direction.
    static void paint(QPainter& painter, const QRectF& rect, Qt::LayoutDirection direction);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovra
