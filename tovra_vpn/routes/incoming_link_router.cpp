/*
 * Sorts incoming links into those the client ignores, which are logged with the reason, and those
 * that open a page through the navigator. open() asks whyIgnored() first and opensAPage() second.
 * A link that comes too early is kept in _waiting, and openWaiting() hands it back to open() after
 * a page change has left the start page. _opened remembers the page of the last link, so that a
 * further link replaces it instead of stacking another one on top.
 */
#include "tovra_vpn/routes/incoming_link_router.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/deep_link_handler.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"

#include <QUrlQuery>

namespace tovra {

namespace {

const QString kStartLocation = QStringLiteral("/");
constexpr const char* kLinkTag = "Deeplink";
// The words of the path that the link rules look for.
const QStringList kKnownWords{QStringLiteral("add-key"), QStringLiteral("add_key"), QStringLiteral("connect"),
                              QStringLiteral("settings"), QStringLiteral("auth")};

// Gives each name once, in order of first appearance: "key=a&key=b&name=c" gives "key" and "name".
QStringList parameterNames(const QString& encoded) {
    QStringList names;
    if (encoded.isEmpty()) return names;
    for (const auto& [name, value] : QUrlQuery(encoded).queryItems(QUrl::FullyDecoded)) {
        if (!names.contains(name)) names << name;
    }
    return names;
}

// The link as the log may show it: keys and codes travel in its query and
// fragment, so of those only the parameter names are given.
QString loggable(const QUrl& link) {
    QUrl bare = link.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    QString text = bare.toString(QUrl::FullyEncoded);
    constexpr int kLongest = 120;
    // The cut comes before the parameter names are added, so they survive it: a 200-character
    // address becomes 120 characters plus "...", followed by the names.
    if (text.size() > kLongest) text = text.left(kLongest) + QStringLiteral("...");
    const QStringList query = parameterNames(link.query(QUrl::FullyEncoded));
    const QStringList fragment = parameterNames(link.fragment(QUrl::FullyEncoded));
    if (!query.isEmpty()) text += QStringLiteral(" (query: ") + query.join(QStringLiteral(", ")) + ')';
    if (!fragment.isEmpty()) text += QStringLiteral(" (fragment: ") + fragment.join(QStringLiteral(", ")) + ')';
    return text;
}

// Why the client does nothing with `link`; none when a rule acts on it.
std::optional<QString> whyIgnored(const QUrl& link) {
    if (!DeepLinkHandler::canHandle(link)) {
        return QStringLiteral("not a link of this client: its scheme is not \"") + DeepLinkHandler::kScheme +
               QStringLiteral("\" and its host is none of the client's");
    }
    const std::optional<DeepLinkAction> action = DeepLinkHandler::parse(link);
    if (action) {
        if (std::holds_alternative<ConnectAction>(*action))
            return QStringLiteral("a connect link: recognised, but the client opens nothing for it");
        if (std::holds_alternative<OpenSettingsAction>(*action))
            return QStringLiteral("a settings link: recognised, but the client opens nothing for it");
        // Sign-in and add-key actions get here and count as not ignored. The code below deals with
        // links that parse() found no action in, and works out the closest reason.
        return std::nullopt;
    }
    const QString host = link.host(QUrl::FullyDecoded).toLower();
    const QString path = link.path(QUrl::FullyDecoded).toLower();
    if (link.scheme() == QLatin1String(DeepLinkHandler::kScheme) && path.isEmpty() && kKnownWords.contains(host)) {
        if (host == QLatin1String("auth")) return QStringLiteral("a sign-in link without a code");
        return QStringLiteral("\"") + host +
               QStringLiteral("\" is its host and its path is empty; the rules read the path, as in ") +
               DeepLinkHandler::kScheme + QStringLiteral(":///") + host + QStringLiteral("?...");
    }
    if (DeepLinkHandler::_isAuthLink(link)) return QStringLiteral("a sign-in link without a code");
    // The path is in lower case here, so "/Add-Key" matches as well. The first match gives the
    // reason, so the order of these tests matters for a path that holds several of the words.
    if (path.contains(QLatin1String("add-key")) || path.contains(QLatin1String("add_key")))
        return QStringLiteral("an add-key link without a \"key\", \"url\" or \"access\" parameter");
    if (path.contains(QLatin1String("connect")))
        return QStringLiteral("a connect link without a \"key_id\" or \"keyId\" parameter");
    return QStringLiteral("its path asks for nothing the client knows (sign-in, add-key, connect, settings)");
}

// Whether the router's link redirect leads `link` to a page of its own.
bool opensAPage(const QUrl& link) {
    // A sign-in link passes whyIgnored() but gives false here, so open() leaves it without a log
    // line or a page.
    if (!DeepLinkHandler::canHandle(link)) return false;
    const std::optional<DeepLinkAction> action = DeepLinkHandler::parse(link);
    return action && std::holds_alternative<AddKeyAction>(*action);
}

}  // namespace

IncomingLinkRouter::IncomingLinkRouter(DeepLinkReceiver* links, Navigator& navigator, QObject* parent)
    : QObject(parent), _navigator(&navigator) {
    if (links) connect(links, &DeepLinkReceiver::linkReceived, this, &IncomingLinkRouter::open);
    // Queued: the navigator is still inside its own change when it signals.
    connect(&navigator, &Navigator::currentPageChanged, this, &IncomingLinkRouter::openWaiting, Qt::QueuedConnection);
}

void IncomingLinkRouter::open(const QUrl& link) {
    if (const std::optional<QString> why = whyIgnored(link)) {
        AppLogger::info("Link ignored: " + outsideText(loggable(link).toStdString()) + ": " + why->toStdString(), kLinkTag);
        return;
    }
    if (!_navigator || !opensAPage(link)) return;
    // At depth 0 there is no page yet, which is treated like the start page. A second link that
    // comes during the wait overwrites the first.
    if (_navigator->depth() == 0 || _navigator->currentLocation() == kStartLocation) {
        _waiting = link;
        return;
    }
    const QString location = link.toString(QUrl::FullyEncoded);
    // Replaces the page only while it is still on top. If the user has moved on to another page,
    // the link is pushed above that one; if the page was destroyed, _opened is null and the link
    // is pushed too.
    if (_opened && _navigator->currentPage() == _opened) {
        _navigator->replace(location);
    } else {
        startDetached(_navigator->push(location), "open link");
    }
    // The push is not awaited, so this relies on push() putting its page on top before its first
    // wait.
    _opened = _navigator->currentPage();
}

void IncomingLinkRouter::openWaiting() {
    // The same conditions as in open(), so a link released here is not put straight back into
    // _waiting.
    if (!_waiting || !_navigator || _navigator->depth() == 0 || _navigator->currentLocation() == kStartLocation) return;
    // _waiting is emptied before open() runs, so the page change that open() causes does not open
    // the same link again.
    const QUrl link = *std::exchange(_waiting, std::nullopt);
    open(link);
}

}  // namespace tovra
