#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <functional>

namespace tovra {

// The white button of the beta page: pressed while the pointer is down on
// it; a completed tap runs the action.
class BetaSupportButton : public QWidget {
    Q_OBJECT
public:
    BetaSupportButton(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    bool isPressed() const { return _pressed; }
    const QString& label() const { return _label; }
    QSize sizeHint() const override { return {540, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setPressed(bool pressed);

    QString _label;
    std::function<void()> _onTap;
    bool _pressed = false;
};

// "/beta-version": the invitation to the beta programme; its button writes
// to support.
class BetaVersionScreen : public ScreenPage {
    Q_OBJECT
public:
    static constexpr QRgb kPageColor = 0xFF008584;

    explicit BetaVersionScreen(const ScreenContext& context, QWidget* parent = nullptr);

protected:
    QWidget* build() override;

private:
    ProviderSubscription _linksWatch;
};

}  // namespace tovra
