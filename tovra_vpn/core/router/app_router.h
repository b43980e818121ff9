#pragma once

#include "tovra_vpn/core/router/deep_link_action.h"
#include "tovra_vpn/core/router/route_definition.h"
#include "tovra_vpn/core/router/route_state.h"

#include <QString>

#include <any>
#include <functional>
#include <vector>

namespace tovra {

// What the redirects read of the application and where recognised links go.
// Start-up wires them to the state holders.
struct RouterHooks {
    std::function<bool()> splitTunnelingAvailable = [] { return true; };
    std::function<void(const QString& code)> handleAuthCode = {};
};

// Where a location leads: the route and the state of its page, or, with no
// route, the error page for `state.uri`.
struct RouteResolution {
    RouteState state;
    const RouteDefinition* route = nullptr;
    QString error;
};

// The route table and the redirects. Navigation itself is the Navigator's.
class AppRouter {
public:
    static constexpr int kRedirectLimit = 5;

    explicit AppRouter(RouterHooks hooks, std::vector<RouteDefinition> routes);

    // Runs the redirects (the deep-link one first on every step) and matches
    // the table in order. Calls into the state holders that a link asks for
    // are queued to run after this returns.
    RouteResolution resolve(const QString& location, std::any extra = {}) const;

    const RouterHooks& hooks() const { return _hooks; }
    const std::vector<RouteDefinition>& routes() const { return _routes; }

    // The location as matched: the path of the link, "/" when empty, without
    // a trailing slash.
    static QString normalizedPath(const QUrl& uri);
    // Whether `path` fits `pattern`; fills `parameters` when it does.
    static bool matches(const QString& pattern, const QString& path, std::map<QString, QString>* parameters);

private:
    std::optional<RedirectTarget> deepLinkRedirect(const QUrl& uri) const;

    RouterHooks _hooks;
    std::vector<RouteDefinition> _routes;
};

}  // namespace tovra
