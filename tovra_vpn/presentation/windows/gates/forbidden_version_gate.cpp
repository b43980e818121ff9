/*
 * Swaps a full-window layer in and out as the running version becomes forbidden or allowed again.
 * The gate lays out its child as an ordinary widget, and a provider notification leads to
 * refresh(), which compares the stored state with the layer's own and acts only on a difference.
 * The layer's active flag is thus the single record of whether the gate blocks.
 */
#include "tovra_vpn/presentation/windows/gates/forbidden_version_gate.h"

#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"

#include <QVBoxLayout>

namespace tovra {

ForbiddenVersionGate::ForbiddenVersionGate(ProviderContainer& container, QWidget* child, QRgb barrierColor,
                                           OverlayBuilder overlayBuilder, QWidget* parent)
    : QWidget(parent), _container(container), _child(child ? child : new QWidget),
      _overlayBuilder(std::move(overlayBuilder)), _layer(new GateLayer(this, kLayerLevel, barrierColor)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_child);
    _versionSubscription = container.listen(appVersionProvider, [this](const AppVersionState*, const AppVersionState&) {
        refresh();
    });
    // Reads the state once now, so a version already forbidden blocks without waiting for a
    // notification.
    refresh();
}

// The layer hangs under the window, not under the gate, so it needs its own delete; a null
// QPointer makes this a no-op.
ForbiddenVersionGate::~ForbiddenVersionGate() { delete _layer.data(); }

bool ForbiddenVersionGate::isBlocking() const { return _layer && _layer->isActive(); }

QWidget* ForbiddenVersionGate::overlay() const { return _layer ? _layer->content() : nullptr; }

void ForbiddenVersionGate::refresh() {
    if (!_layer) return;
    const bool forbidden = AppVersionNotifier::forbiddenOf(_container.read(appVersionProvider));
    // Without this return, a repeated notification would rebuild an overlay in use.
    if (forbidden == isBlocking()) return;
    if (forbidden) {
        // A new overlay (and updater) each time the version becomes forbidden.
        _layer->setContent(_overlayBuilder ? _overlayBuilder(this, _container) : nullptr);
        _layer->setActive(true);
    } else {
        _layer->setActive(false);
        _layer->clearContent();
    }
}

}  // namespace tovra
