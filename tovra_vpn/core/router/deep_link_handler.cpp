/*
 * Recognises the client's links and turns them into actions. canHandle() looks only at scheme and
 * host; parse() then tries sign-in, add key, connect and settings in that order. Outside the
 * sign-in rule parse() does not look at the host, so canHandle() has to come first. Paths are
 * compared in lower case, while parameter names keep their case.
 */
#include "tovra_vpn/core/router/deep_link_handler.h"

#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/config/build_settings.h"

#include <QUrlQuery>

namespace tovra {

namespace {

QString lowerPath(const QUrl& uri) { return uri.path(QUrl::FullyDecoded).toLower(); }

QString authHost() { return QString::fromStdString(AppConfig::deeplinkAuthHost()); }

}  // namespace

QStringList DeepLinkHandler::webDomains() {
    QStringList domains;
    for (const auto& domain : build_settings::kMakerWebDomains) domains << QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size()));
    return domains;
}

bool DeepLinkHandler::canHandle(const QUrl& uri) {
    if (uri.scheme() == QLatin1String(kScheme)) return true;
    const QString host = uri.host(QUrl::FullyDecoded);
    // In-app locations such as "/home" have no host and are left to the route table.
    if (host.isEmpty()) return false;
    return webDomains().contains(host) || host == authHost();
}

bool DeepLinkHandler::_isAuthLink(const QUrl& uri) {
    const QString path = lowerPath(uri);
    if (uri.scheme() == QLatin1String(kScheme)) {
        // With a custom scheme, "auth" parses as the host after two slashes and as the path after
        // one or three, so both forms count.
        return uri.host(QUrl::FullyDecoded).toLower() == QLatin1String("auth") || path == QLatin1String("/auth");
    }
    return uri.host(QUrl::FullyDecoded) == authHost() && path == QLatin1String("/app/auth");
}

QMap<QString, QString> DeepLinkHandler::_fragmentParams(const QUrl& uri) {
    QMap<QString, QString> params;
    // Kept encoded until the items are split, so an escaped & or = inside a value does not cut it.
    const QString fragment = uri.fragment(QUrl::FullyEncoded);
    if (fragment.isEmpty()) return params;
    const QUrlQuery query(fragment);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // The first of repeated names counts, as with the query.
    for (const auto& [name, value] : items) {
        if (!params.contains(name)) params.insert(name, value);
    }
    return params;
}

std::optional<DeepLinkAction> DeepLinkHandler::parse(const QUrl& uri) {
    const QString path = lowerPath(uri);
    const QUrlQuery query(uri);
    const auto queryValue = [&query](const QString& name) -> std::optional<QString> {
        if (!query.hasQueryItem(name)) return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded);
    };

    if (_isAuthLink(uri)) {
        const auto fragment = _fragmentParams(uri);
        // A code in the fragment takes precedence over one in the query, even when it is empty.
        const std::optional<QString> code =
            fragment.contains("code") ? std::optional<QString>(fragment.value("code")) : queryValue("code");
        // Without a usable code the link is not rejected yet; the rules below still get their
        // turn.
        if (code && !code->isEmpty()) return AuthByCodeAction{*code};
    }
    if (path.contains(QLatin1String("add-key")) || path.contains(QLatin1String("add_key"))) {
        // The order sets the priority: with both "key" and "url" present, "key" is taken. With
        // none of the three, the later rules are tried.
        for (const char* name : {"key", "url", "access"}) {
            if (auto value = queryValue(QString::fromLatin1(name))) return AddKeyAction{*value};
        }
    }
    // The path word alone is not enough; a key id parameter must be present, though its value is
    // dropped.
    if (path.contains(QLatin1String("connect")) && (queryValue("key_id") || queryValue("keyId"))) {
        return ConnectAction{};
    }
    if (path.contains(QLatin1String("settings"))) return OpenSettingsAction{};
    return std::nullopt;
}

}  // namespace tovra
