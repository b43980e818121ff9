#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <any>
#include <map>
#include <optional>

namespace tovra {

// The location a page was opened for: the whole link, its path, the path
// parameters of the route that matched and the navigating screen's extra.
struct RouteState {
    QUrl uri;
    // The path as matched: "/" when empty, no trailing slash.
    QString path;
    // The matching route's pattern ("/keys/:keyId"); empty on the error page.
    QString pattern;
    std::map<QString, QString> pathParameters;
    std::any extra;

    // The decoded path parameter, empty when the route has none of that name.
    QString pathParameter(const QString& name) const {
        const auto found = pathParameters.find(name);
        return found == pathParameters.end() ? QString() : found->second;
    }
    // The first decoded query parameter of that name; none when absent.
    std::optional<QString> queryParameter(const QString& name) const {
        const QUrlQuery query(uri);
        if (!query.hasQueryItem(name)) return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded);
    }
    // The extra as T, or none when it holds something else or nothing.
    template <typename T>
    std::optional<T> extraAs() const {
        if (const T* value = std::any_cast<T>(&extra)) return *value;
        return std::nullopt;
    }
};

}  // namespace tovra
