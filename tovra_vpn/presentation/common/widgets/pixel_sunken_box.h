#pragma once

#include <QMargins>
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <optional>

namespace tovra {

// Two sunken layers with the face `color` around one child.
class PixelSunkenBox : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<int> height;
        QMargins padding;
        std::optional<Qt::Alignment> alignment;
        bool expandWidth = false;
    };

    PixelSunkenBox(QWidget* child, QRgb color, Options options, QWidget* parent = nullptr);
    PixelSunkenBox(QWidget* child, QRgb color, QWidget* parent = nullptr) : PixelSunkenBox(child, color, Options{}, parent) {}

    QWidget* child() const { return _child; }
    QRgb color() const { return _color; }
    // Where the child may sit: inside the edges and the padding.
    QRect childArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeChild();

    QPointer<QWidget> _child;
    QRgb _color;
    Options _options;
};

}  // namespace tovra
