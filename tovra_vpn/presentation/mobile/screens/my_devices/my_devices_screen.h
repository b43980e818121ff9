#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

namespace tovra {

// The bar of used device slots: a green fill of used / total, grown from
// the middle, with "used/total" over it.
class SlotProgress : public QWidget {
    Q_OBJECT
public:
    SlotProgress(int used, int total, QWidget* parent = nullptr);
    // The fill's share of the bar, clamped to 0..1.
    double fraction() const;
    QRectF fillRect() const;
    QString label() const;
    QSize sizeHint() const override { return {540, 37}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _used;
    int _total;
};

// "/my-devices": a page of linked devices with fixed demonstration data.
class MyDevicesScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit MyDevicesScreen(const ScreenContext& context, QWidget* parent = nullptr);

protected:
    QWidget* build() override;
};

}  // namespace tovra
