#pragma once

#include "tovra_vpn/core/router/route_state.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tovra {

class AppRouter;
class ScreenContext;

// Builds the page of a route. The navigator owns what it returns.
using PageFactory = std::function<QWidget*(const ScreenContext& context, const RouteState& state)>;

// Where a redirect sends the navigation instead, with the extra to carry.
struct RedirectTarget {
    QString location;
    std::any extra;
};
// A route's own redirect: none lets the navigation through.
using RouteRedirect = std::function<std::optional<RedirectTarget>(const AppRouter& router, const RouteState& state)>;

// One row of the route table: the path pattern (":name" matches one
// segment), the screen's name (logs, placeholder), its factory and redirect.
struct RouteDefinition {
    QString pattern;
    QString screenName;
    PageFactory build;
    RouteRedirect redirect = {};
};

}  // namespace tovra
