#include "tovra_vpn/platform/windows/readers/log_redaction.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace tovra {

namespace {

constexpr std::size_t kAnywhereLength = 8;
constexpr std::string_view kRedacted = "<redacted>";

// Letters, digits, '_' and '-' (base64url, hex, ids) and every byte of a
// multi-byte character belong to a token.
bool tokenByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || c == '_' ||
           c == '-';
}

void redactSecret(std::string& text, const std::string& secret) {
    const bool wholeTokenOnly = secret.size() < kAnywhereLength;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        const std::size_t end = at + secret.size();
        if (wholeTokenOnly && ((at > 0 && tokenByte(text[at - 1])) || (end < text.size() && tokenByte(text[end])))) {
            ++at;
            continue;
        }
        text.replace(at, secret.size(), kRedacted);
        at += kRedacted.size();
    }
}

}  // namespace

std::string redactKeyMaterial(std::string_view text, const std::vector<std::string>& secrets) {
    static const QRegularExpression link(QStringLiteral(R"((?i)\b(vless|vmess|trojan|ss)://[^\s"'<>]*)"));
    static const QRegularExpression uuid(QStringLiteral(
        R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"));
    QString out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    out.replace(link, QStringLiteral("\\1://<redacted>"));
    out.replace(uuid, QStringLiteral("<redacted-id>"));
    std::string redacted = out.toStdString();

    // Longest first: a short secret inside a longer one must not split it.
    std::vector<std::string> ordered;
    for (const auto& secret : secrets)
        if (!secret.empty()) ordered.push_back(secret);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : ordered)
        redactSecret(redacted, secret);
    return redacted;
}

}  // namespace tovra
