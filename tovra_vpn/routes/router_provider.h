#pragma once

#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/routes/routes.h"

#include <memory>

namespace tovra {

// The redirects' view of the application state, read from the container
// when a navigation runs.
RouterHooks routerHooks(ProviderContainer& container);

// The one router of the process, built on first use.
inline const Provider<std::shared_ptr<const AppRouter>> routerProvider(
    "routerProvider", [](Ref& ref) -> std::shared_ptr<const AppRouter> {
        return std::make_shared<const AppRouter>(routerHooks(ref.container()), appRoutes());
    });

}  // namespace tovra
