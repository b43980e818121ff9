/*
 * Takes a file name from a download link, by marker or by last path segment, and checks it before
 * returning it. Both routes end in the same check, so the caller gets either a name that passed or
 * the fallback.
 */
#include "tovra_vpn/platform/windows/updater/update_file_name.h"

#include <QUrl>

namespace tovra {

namespace {
constexpr const char* kMarker = "WINDOWS_VirerOVU";
const QString kFallback = QStringLiteral("update.exe");
}  // namespace

bool isSafeUpdateFileName(const QString& name) {
    // Refuses ".." anywhere, so "a..b" fails as well.
    if (name.isEmpty() || name.size() > 255 || name.contains(QLatin1String(".."))) return false;
    for (const QChar c : name) {
        // Compares with ASCII ranges because QChar's own letter test would also accept other
        // scripts.
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                             u == '_' || u == '-';
        if (!allowed) return false;
    }
    return true;
}

QString _fileNameFromLink(const QString& link) {
    QString name;
    const qsizetype marker = link.indexOf(QLatin1String(kMarker));
    if (marker >= 0) {
        // Runs to the end of the link, query included: "WINDOWS_VirerOVU.exe?x=1" fails on the "?"
        // and gives "update.exe".
        name = link.mid(marker);
    } else {
        const QUrl url(link, QUrl::StrictMode);
        // Split first, then decode: an encoded "/" stays inside its segment.
        // "/a/b/" has the segments a, b and an empty last one.
        const QString path = url.isValid() ? url.path(QUrl::FullyEncoded) : QString();
        if (!path.isEmpty()) {
            // For "/files/a%2Fb.exe" the last segment is "a%2Fb.exe"; decoded to "a/b.exe", it
            // fails the check below.
            const QString last = path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0).split(QLatin1Char('/')).last();
            name = QUrl::fromPercentEncoding(last.toUtf8());
        }
    }
    return isSafeUpdateFileName(name) ? name : kFallback;
}

}  // namespace tovra
