#pragma once

#include <QAbstractButton>

#include <functional>

namespace tovra {

// The white push button, 50 px high. It shows the held-down frame while the
// pointer is down whether or not it has an onTap; no hover outline.
class PixelDashboardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PixelDashboardButton(const QString& label, std::function<void()> onTap = {}, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> _onTap;
};

}  // namespace tovra
