/*
 * Reduces a typed site entry to a bare host, then tests it against one anchored pattern that needs
 * at least one dot.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/site_domain.h"

#include <QRegularExpression>

namespace tovra {

namespace {

const QRegularExpression& domainRe() {
    static const QRegularExpression re(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$"));
    return re;
}

}  // namespace

QString _normalizeDomain(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    static const QRegularExpression www(QStringLiteral("^www\\."));
    QString site = text.trimmed().toLower();
    site.remove(scheme);
    site.remove(www);
    const qsizetype slash = site.indexOf(QLatin1Char('/'));
    if (slash >= 0) site.truncate(slash);
    return site;
}

bool _looksLikeDomain(const QString& text) { return domainRe().match(_normalizeDomain(text)).hasMatch(); }

}  // namespace tovra
