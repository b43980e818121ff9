#pragma once

#include "tovra_vpn/core/router/route_definition.h"

#include <vector>

namespace tovra {

// The client's routes in the order they are tried.
std::vector<RouteDefinition> appRoutes();

// The extra of "/keys/add" when a link asked to add a key: the screen opens
// filled with it, and the user confirms.
struct AddKeyPrefill {
    QString url;
};

}  // namespace tovra
