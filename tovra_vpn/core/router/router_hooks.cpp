#include "core/router/router_provider.h"

#include "core/utils/app_logger.h"

namespace tovra {

RouterHooks routerHooks(ProviderContainer&) {
    RouterHooks hooks;
    // The Windows VPN service names applications: split tunnelling is
    // always available here.
    hooks.splitTunnelingAvailable = [] { return true; };
    hooks.handleAuthCode = [](const QString&) {
        AppLogger::warning("A sign-in link arrived before sign-in by link is available", "Deeplink");
    };
    return hooks;
}

}  // namespace tovra
