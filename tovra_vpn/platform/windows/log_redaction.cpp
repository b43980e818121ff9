#include "tovra_vpn/platform/windows/log_redaction.h"

#include <QRegularExpression>
#include <QString>

namespace tovra {

std::string redactKeyMaterial(std::string_view text) {
    static const QRegularExpression link(QStringLiteral(R"((?i)\b(vless|vmess|trojan|ss)://[^\s"'<>]*)"));
    static const QRegularExpression uuid(QStringLiteral(
        R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"));
    QString out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    out.replace(link, QStringLiteral("\\1://<redacted>"));
    out.replace(uuid, QStringLiteral("<redacted-id>"));
    return out.toStdString();
}

}  // namespace tovra
