/*
 * Builds the callbacks through which the router reads application state and passes on sign-in
 * codes. Both keep a reference to the container, so it must outlive the router that holds them.
 */
#include "tovra_vpn/routes/router_provider.h"

#include "async/start_detached.h"
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/split_tunneling_available_provider.h"

namespace tovra {

RouterHooks routerHooks(ProviderContainer& container) {
    RouterHooks hooks;
    hooks.splitTunnelingAvailable = [&container] { return container.read(splitTunnelingAvailableProvider); };
    hooks.handleAuthCode = [&container](const QString& code) {
        // The task is started and left to run; the callback returns without waiting for it.
        startDetached(container.notifier(deeplinkAuthProvider).handleCode(code.toStdString()), "handleCode");
    };
    return hooks;
}

}  // namespace tovra
