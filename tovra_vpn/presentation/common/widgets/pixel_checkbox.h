#pragma once

#include <QWidget>

namespace tovra {

// A display-only 30 by 30 check box; taps pass through to the view under it.
class PixelCheckbox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 30;

    explicit PixelCheckbox(bool checked = false, QWidget* parent = nullptr);

    void setChecked(bool checked);
    bool isChecked() const { return _checked; }
    // The tick's rectangle inside the box.
    static QRectF tickRect();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _checked;
};

}  // namespace tovra
