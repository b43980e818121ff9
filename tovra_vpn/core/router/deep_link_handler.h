#pragma once

#include "tovra_vpn/core/router/deep_link_action.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tovra {

// Recognises the client's links: its URL scheme, the maker's two web
// domains and the sign-in host.
class DeepLinkHandler {
public:
    static constexpr const char* kScheme = "virerovu";

    // The maker's web domains (build settings).
    static QStringList webDomains();

    static bool canHandle(const QUrl& uri);
    // The first rule that yields an action wins; none when no rule does.
    static std::optional<DeepLinkAction> parse(const QUrl& uri);

    static bool _isAuthLink(const QUrl& uri);
    // The fragment read as a query string; empty when it has none.
    static QMap<QString, QString> _fragmentParams(const QUrl& uri);
};

}  // namespace tovra
