#pragma once

#include "tovra_vpn/core/router/app_routes.h"
#include "tovra_vpn/core/router/route_definition.h"

#include <vector>

namespace tovra {

// The client's routes in the order they are tried.
std::vector<RouteDefinition> appRoutes();

}  // namespace tovra
