/*
 * Adapts the container's sign-in state holder to the interface the gate uses. Commands go down to
 * the notifier, while a change comes back as a bare changed() signal, after which a listener calls
 * view() for a fresh snapshot. No state is cached here, so view() reflects what the container
 * holds at that moment.
 */
#include "tovra_vpn/presentation/windows/provider_deeplink_auth_control.h"

#include "async/start_detached.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_provider.h"

namespace tovra {

ProviderDeeplinkAuthControl::ProviderDeeplinkAuthControl(ProviderContainer& container, QObject* parent)
    : DeeplinkAuthControl(parent), _container(container) {
    // The signal carries neither the old nor the new state; both callback arguments are dropped on
    // purpose of the pull through view().
    _subscription = container.listen(deeplinkAuthProvider,
                                     [this](const DeeplinkAuthState*, const DeeplinkAuthState&) { emit changed(); });
}

DeeplinkAuthView ProviderDeeplinkAuthControl::view() const {
    const DeeplinkAuthState& state = _container.read(deeplinkAuthProvider);
    DeeplinkAuthView view;
    view.busy = state.busy;
    view.error = state.error;
    // The view's code stays at its default when the state has none.
    if (state.code) view.code = QString::fromStdString(*state.code);
    view.result = state.result;
    view.alreadySignedIn = state.alreadySignedIn;
    return view;
}

// The holder outlives every gate (the container owns it), so its work is
// started without an owner.
void ProviderDeeplinkAuthControl::handleCode(const QString& code) {
    startDetached(_container.notifier(deeplinkAuthProvider).handleCode(code.toStdString()), "handleCode");
}

void ProviderDeeplinkAuthControl::retry() {
    startDetached(_container.notifier(deeplinkAuthProvider).retry(), "retry");
}

void ProviderDeeplinkAuthControl::retryKeys() {
    startDetached(_container.notifier(deeplinkAuthProvider).retryKeys(), "retryKeys");
}

void ProviderDeeplinkAuthControl::consume() { _container.notifier(deeplinkAuthProvider).consume(); }

}  // namespace tovra
