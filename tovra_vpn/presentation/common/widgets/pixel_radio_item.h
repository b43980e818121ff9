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
    bool isSelected() const { return selected_; }
    void setLabel(const QString& label);
    bool labelHovered() const { return labelHovered_; }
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

    QString label_;
    bool selected_;
    std::function<void()> onTap_;
    bool labelHovered_ = false;
    bool pressed_ = false;
};

}  // namespace tovra
