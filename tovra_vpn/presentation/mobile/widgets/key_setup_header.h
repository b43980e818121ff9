#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace tovra {

class HeaderIconButton;

// Paints a character grid ('X' set, anything else clear) scaled into `rect`:
// the pixel icons of the key screens.
void paintPixelGrid(QPainter& painter, const QRectF& rect, const char* const rows[], int rowCount, QColor color);

// A white pixel cross on a 7 by 6 grid, 14 by 12 px: the close mark of the
// key screens' title bars.
class PixelCrossIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 14;
    static constexpr int kHeight = 12;

    explicit PixelCrossIcon(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    static void paintCross(QPainter& painter, const QRectF& rect, QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 81 px windowNavy title bar of the key screens: a teal tile with the
// key picture, the program-style title and a cross that runs `onClose`.
class KeySetupHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 81;
    static constexpr QRgb kTileTeal = 0xFF008584;

    KeySetupHeader(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);
    HeaderIconButton* closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeaderIconButton* _close;
};

}  // namespace tovra
