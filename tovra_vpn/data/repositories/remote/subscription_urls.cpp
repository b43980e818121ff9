/*
 * Recognises, compares and rewrites subscription links. User input first goes through
 * extractKey(), and the resulting link can then be compared by identity(), expanded into mirror
 * addresses by candidates() or shortened for the log by redacted(). The functions keep no state
 * between calls. Most of them parse through one strict helper, and each chooses its own answer for
 * text that does not parse.
 */
#include "tovra_vpn/data/repositories/remote/subscription_urls.h"

#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace tovra {

namespace {

QString trimmed(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed(); }

std::optional<QUrl> parsed(const QString& text) {
    // Strict mode rejects malformed text, where QUrl's default tolerant mode would try to repair
    // it.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool startsWithLinkScheme(std::string_view text) {
    return text.starts_with("vless://") || text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace

bool isSubscriptionUrl(std::string_view text) {
    const auto url = parsed(trimmed(text));
    if (!url) return false;
    const QString scheme = url->scheme().toLower();
    return scheme == "http" || scheme == "https";
}

bool isAlienSubscriptionUrl(std::string_view text, const std::vector<std::string>& allowedDomains) {
    return isAlienSubscriptionUrl(text, allowedDomains, AppConfig::trustedSubscriptionHosts());
}

bool isAlienSubscriptionUrl(std::string_view text, const std::vector<std::string>& allowedDomains,
                            const std::vector<std::string>& trustedHosts) {
    if (!isSubscriptionUrl(text)) return false;
    // The optional has a value here, because isSubscriptionUrl() has already parsed the same
    // trimmed text.
    const std::string host = parsed(trimmed(text))->host().toLower().toStdString();
    // An address without a host cannot be matched against a list, so it is not reported as alien.
    if (host.empty()) return false;
    std::vector<std::string> known = trustedHosts;
    known.insert(known.end(), allowedDomains.begin(), allowedDomains.end());
    return !hostMatches(host, known);
}

namespace subscription_urls {

std::string extractKey(std::string_view input) {
    const QString text = trimmed(input);
    const std::string whole = text.toStdString();
    // Text that begins with a scheme is returned whole, including any spaces inside it; the search
    // below is only for links in the middle of other text.
    if (startsWithLinkScheme(whole)) return whole;
    // Static, so the pattern is built once. A match runs up to the next whitespace, so punctuation
    // directly after a link is taken along.
    static const QRegularExpression link(QStringLiteral("(https?|vless)://[^\\s]+"));
    const auto match = link.match(text);
    if (match.hasMatch()) return match.captured(0).toStdString();
    return whole;
}

bool isSubscriptionLink(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string identity(std::string_view link, const std::vector<std::string>& trustedHosts) {
    const QString text = QString::fromUtf8(link.data(), qsizetype(link.size()));
    const auto url = parsed(text);
    // Text that does not parse is its own identity, compared without regard to case.
    if (!url) return text.toLower().toStdString();
    const std::string host = url->host().toLower().toStdString();
    std::string rest = url->path(QUrl::FullyEncoded).toStdString();
    // Makes "/s/Ab" and "/s/Ab/" equal, and turns an empty path into "/". The path keeps its case.
    if (!rest.ends_with('/')) rest += '/';
    if (url->hasQuery()) rest += "?" + url->query(QUrl::FullyEncoded).toStdString();
    // One fixed prefix replaces the host, so mirrors compare equal: path "/s/Ab" with query "x=1"
    // gives "tovra|/s/Ab/?x=1" on every trusted host.
    if (hostMatches(host, trustedHosts)) return "tovra|" + rest;
    return host + "|" + rest;
}

std::vector<std::string> candidates(std::string_view link, const std::vector<std::string>& trustedHosts) {
    std::vector<std::string> out{std::string(link)};
    const auto url = parsed(QString::fromUtf8(link.data(), qsizetype(link.size())));
    if (!url) return out;
    const std::string host = url->host().toLower().toStdString();
    // Links on foreign hosts get no mirrors, so their path and query are not sent to the service's
    // hosts.
    if (host.empty() || !hostMatches(host, trustedHosts)) return out;
    for (const auto& listed : trustedHosts) {
        // Leaves out the host the link already has. With hosts A, B and C listed, a link on B
        // gives the link itself, then A, then C.
        if (QString::fromStdString(listed).toLower().toStdString() == host) continue;
        // Only the host changes in the copy; scheme, port, path and query stay those of the link.
        QUrl mirror = *url;
        mirror.setHost(QString::fromStdString(listed));
        out.push_back(mirror.toString(QUrl::FullyEncoded).toStdString());
    }
    return out;
}

std::string lowerHost(std::string_view link) {
    const auto url = parsed(QString::fromUtf8(link.data(), qsizetype(link.size())));
    return url ? url->host().toLower().toStdString() : std::string();
}

std::string redacted(std::string_view link) {
    const auto url = parsed(QString::fromUtf8(link.data(), qsizetype(link.size())));
    // Without a host there is nothing fit to show, so a fixed placeholder is given and the raw
    // text stays out of the log.
    if (!url || url->host().isEmpty()) return "<link>";
    return addressForLog(*url, true);
}

}  // namespace subscription_urls

}  // namespace tovra
