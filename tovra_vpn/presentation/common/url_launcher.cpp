/*
 * Filters links before the platform sees them. launch() has isAllowed() parse and judge the text,
 * and only a link that passes reaches the virtual open(), which a subclass supplies; a refused one
 * ends in a log line.
 */
#include "tovra_vpn/presentation/common/url_launcher.h"

#include "tovra_vpn/core/utils/app_logger.h"

#include <QDesktopServices>

namespace tovra {

namespace {

constexpr std::string_view kLogTag = "UrlLauncher";

}  // namespace

void DesktopUrlLauncher::open(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) AppLogger::warning("the system did not open the link", kLogTag);
}

bool UrlLauncher::isAllowed(const QString& url, QUrl* parsed) {
    // Strict mode makes a malformed link invalid instead of having QUrl repair it, so what is
    // checked is what was given.
    const QUrl link(url.trimmed(), QUrl::StrictMode);
    if (!link.isValid() || link.isRelative()) return false;
    const QString scheme = link.scheme().toLower();
    bool allowed = false;
    if (scheme == QLatin1String("https")) {
        allowed = !link.host().isEmpty();
    } else if (scheme == QLatin1String("tg") || scheme == QLatin1String("mailto")) {
        allowed = !link.path().isEmpty() || !link.host().isEmpty() || link.hasQuery();
    } else if (scheme == QLatin1String("ms-windows-store")) {
        // Only the product page of a store listing.
        allowed = link.host().compare(QLatin1String("pdp"), Qt::CaseInsensitive) == 0;
    }
    // `parsed` is written only on success; after a refusal it keeps its old value.
    if (allowed && parsed) *parsed = link;
    return allowed;
}

void UrlLauncher::launch(const QString& url) {
    QUrl link;
    if (!isAllowed(url, &link)) {
        // The scheme only: the rest of a link may carry a token.
        const QString scheme = QUrl(url.trimmed()).scheme().toLower();
        // The scheme is outside text too, so at most 32 characters of it are logged.
        AppLogger::warning("refused to open a link of scheme \"" + outsideText(scheme.left(32).toStdString()) + "\"",
                           kLogTag);
        return;
    }
    open(link);
}

}  // namespace tovra
