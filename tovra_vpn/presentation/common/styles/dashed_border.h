#pragma once

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace tovra {

// Paints the dashed hover outline: 2 px dashes with 3 px gaps along every
// edge, starting at the top-left corner, cut at the far corner. Strokes are
// 1 px inside the bounds (the bottom and right lines on the last row and
// column), so the outline never leaves the child's area.
class DashedBorderPainter {
public:
    explicit DashedBorderPainter(QColor color = Qt::black) : _color(color) {}

    // The dash spans for a child of the given size, in the form (from, to) along
    // each edge: horizontal ones on y = 0 and y = height, vertical ones on
    // x = 0 and x = width.
    static QList<QLineF> dashes(qreal width, qreal height);

    void paint(QPainter& painter, const QRect& bounds) const;

private:
    QColor _color;
};

// An outline around one child that shows while the mouse pointer is over it.
// The child fills the border's area; the outline is painted beneath the
// child's own content. Controls that paint themselves use
// DashedBorderPainter directly with their own hover flag.
class DashedBorder : public QWidget {
    Q_OBJECT
public:
    DashedBorder(QWidget* child, QColor color = Qt::black, QWidget* parent = nullptr);

    bool hovered() const { return _hovered; }
    QWidget* child() const { return _child; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> _child;
    DashedBorderPainter _painter;
    bool _hovered = false;
};

}  // namespace tovra
