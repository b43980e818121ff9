#pragma once

#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <functional>

namespace tovra {

class ProviderContainer;

// Covers the whole client while the running version is forbidden and a newer
// one can be downloaded: the pages and every dialog beneath get no input and
// no focus, back does nothing, and only the overlay can be used. Invisible
// otherwise.
class ForbiddenVersionGate : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLayerLevel = 20;
    // Given the gate (the overlay's context) and the container.
    using OverlayBuilder = std::function<QWidget*(QWidget* context, ProviderContainer& container)>;

    ForbiddenVersionGate(ProviderContainer& container, QWidget* child, QRgb barrierColor, OverlayBuilder overlayBuilder,
                         QWidget* parent = nullptr);
    ~ForbiddenVersionGate() override;

    QWidget* child() const { return _child; }
    bool isBlocking() const;
    QWidget* overlay() const;
    GateLayer* layer() const { return _layer.data(); }

private:
    void refresh();

    ProviderContainer& _container;
    QPointer<QWidget> _child;
    OverlayBuilder _overlayBuilder;
    // A child of the window, which may delete it before this.
    QPointer<GateLayer> _layer;
    ProviderSubscription _versionSubscription;
};

}  // namespace tovra
