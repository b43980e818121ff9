/*
 * Turns a location into the route to show, following redirects on the way. resolve() normalises
 * the path, lets the deep-link redirect act first, then takes the first route whose pattern fits
 * and runs that route's own redirect. A redirect restarts the loop with a new location and extra.
 * The resulting route pointer leads into the router's own table, so it must not outlive the
 * router.
 */
#include "tovra_vpn/core/router/app_router.h"

#include "async/next_turn.h"
#include "tovra_vpn/core/router/app_routes.h"
#include "tovra_vpn/core/router/deep_link_handler.h"

#include <QStringList>

namespace tovra {

AppRouter::AppRouter(RouterHooks hooks, std::vector<RouteDefinition> routes)
    : _hooks(std::move(hooks)), _routes(std::move(routes)) {}

QString AppRouter::normalizedPath(const QUrl& uri) {
    QString path = uri.path(QUrl::FullyEncoded);
    if (path.isEmpty()) return QStringLiteral("/");
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

// Compares segment by segment, so the counts must agree and a parameter never spans a slash.
// Pattern "/keys/:id" with path "/keys/a%20b" gives id = "a b".
bool AppRouter::matches(const QString& pattern, const QString& path, std::map<QString, QString>* parameters) {
    const QStringList want = pattern.split('/');
    const QStringList have = path.split('/');
    if (want.size() != have.size()) return false;
    std::map<QString, QString> found;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(':')) {
            if (have[i].isEmpty()) return false;
            // Decoding comes after the split, so an encoded slash (%2F) stays inside its segment.
            found[want[i].mid(1)] = QUrl::fromPercentEncoding(have[i].toUtf8());
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    // Written only on a full match, so a candidate that fails halfway leaves no parameters behind.
    if (parameters) *parameters = std::move(found);
    return true;
}

std::optional<RedirectTarget> AppRouter::deepLinkRedirect(const QUrl& uri) const {
    if (!DeepLinkHandler::canHandle(uri)) return std::nullopt;
    const auto action = DeepLinkHandler::parse(uri);
    if (!action) return std::nullopt;
    if (const auto* auth = std::get_if<AuthByCodeAction>(&*action)) {
        if (_hooks.handleAuthCode) {
            // Handler and code are captured by value, since `auth` points into a local that is
            // gone when the call runs.
            onNextTurn(nullptr, [handle = _hooks.handleAuthCode, code = auth->code] { handle(code); });
        }
        return RedirectTarget{QStringLiteral("/"), {}};
    }
    if (const auto* add = std::get_if<AddKeyAction>(&*action)) {
        // A link from outside never adds a key by itself: the add screen
        // opens with it, shows its warnings and waits for the user.
        return RedirectTarget{QStringLiteral("/keys/add"), AddKeyPrefill{add->url}};
    }
    // Connect and settings links cause no redirect here; their location goes on to the route
    // table.
    return std::nullopt;
}

RouteResolution AppRouter::resolve(const QString& location, std::any extra) const {
    QString current = location;
    for (int redirects = 0;; ++redirects) {
        RouteResolution resolution;
        resolution.state.uri = QUrl(current);
        resolution.state.path = normalizedPath(resolution.state.uri);
        resolution.state.extra = extra;
        // Five redirects are followed and the sixth ends here, which stops routes that redirect to
        // each other in a circle.
        if (redirects > kRedirectLimit) {
            resolution.error = QStringLiteral("too many redirects");
            return resolution;
        }
        if (auto target = deepLinkRedirect(resolution.state.uri)) {
            current = target->location;
            extra = std::move(target->extra);
            continue;
        }
        const RouteDefinition* route = nullptr;
        for (const auto& candidate : _routes) {
            if (matches(candidate.pattern, resolution.state.path, &resolution.state.pathParameters)) {
                route = &candidate;
                break;
            }
        }
        if (!route) {
            resolution.error = QStringLiteral("no route");
            return resolution;
        }
        resolution.state.pattern = route->pattern;
        if (route->redirect) {
            if (auto target = route->redirect(*this, resolution.state)) {
                current = target->location;
                extra = std::move(target->extra);
                continue;
            }
        }
        resolution.route = route;
        return resolution;
    }
}

}  // namespace tovra
