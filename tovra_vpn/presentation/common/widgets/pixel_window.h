#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tovra {

// A raised window: a 40 px windowNavy title bar (optional 24 px icon and the
// title), then the children top to bottom, each as wide as the window.
class PixelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 40;

    PixelWindow(const QString& title, qreal titleFontSize, QString iconAsset = {}, QWidget* parent = nullptr);

    void addChild(QWidget* child, int stretch = 0);
    QWidget* titleBar() const { return _header; }
    // The title as shown (elided to the room it has).
    QString shownTitle() const;
    QRectF titleIconRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _header;
    QVBoxLayout* _column;
};

}  // namespace tovra
