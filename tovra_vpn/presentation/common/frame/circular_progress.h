/*
 * Declares a fixed-size spinner widget that repaints itself from an endlessly looping animation.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tovra {

// An indeterminate circular progress mark: a turning arc.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    CircularProgress(int size, qreal strokeWidth, QColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _size;
    qreal _stroke;
    QColor _color;
    // The part of the current loop already done, 0 to 1; written by the animation and read by
    // paintEvent.
    qreal _turn = 0;
    // A child of this widget, which deletes it.
    QVariantAnimation* _animation;
};

}  // namespace tovra
