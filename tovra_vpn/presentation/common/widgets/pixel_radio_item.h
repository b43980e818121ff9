#pragma once

#include <QWidget>

#include <functional>

namespace tovra {

// A radio row: the radio picture, then the label area (36 px high) that
// shows the dashed outline while the pointer is over it. A tap anywhere in
// the row runs onTap.
class PixelRadioItem : public QWidget {
    Q_OBJECT
public:
    PixelRadioItem(const QString& label, bool selected, std::function<void()> onTap = {}, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    bool labelHovered() const { return _labelHovered; }
    QRect imageRect() const;
    QRect labelAreaRect() const;
    QRect labelTextRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setLabelHovered(bool hovered);

    QString _label;
    bool _selected;
    std::function<void()> _onTap;
    bool _labelHovered = false;
    bool _pressed = false;
};

}  // namespace tovra
