/*
 * Masks credentials in program output in two stages: patterns catch links and UUIDs of any origin,
 * then the given secrets are replaced literally, one by one. The secret list is prepared once in
 * the constructor and only read afterwards.
 */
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
        // The short secret "ab12" is replaced in "id=ab12," but left alone in "xab12", where a
        // token byte touches it.
        if (wholeTokenOnly && ((at > 0 && tokenByte(text[at - 1])) || (end < text.size() && tokenByte(text[end])))) {
            // Moving on by one byte, not by the secret's length, still finds an occurrence that
            // overlaps the rejected one.
            ++at;
            continue;
        }
        text.replace(at, secret.size(), kRedacted);
        // Skips the marker just written; otherwise a secret such as "redacted" would be found
        // inside it again without end.
        at += kRedacted.size();
    }
}

}  // namespace

RedactionSecrets::RedactionSecrets(std::vector<std::string> secrets) {
    // An empty string is found at every position, so it must not reach the replacement loop.
    std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
    // Ordering equal lengths by value puts repeats side by side, which std::unique needs.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    _ordered = std::make_shared<const std::vector<std::string>>(std::move(secrets));
}

// A default-constructed object holds no list, so a shared empty one is returned by reference.
const std::vector<std::string>& RedactionSecrets::ordered() const {
    static const std::vector<std::string> none;
    return _ordered ? *_ordered : none;
}

std::string redactKeyMaterial(std::string_view text) { return redactKeyMaterial(text, RedactionSecrets()); }

std::string redactKeyMaterial(std::string_view text, const RedactionSecrets& secrets) {
    static const QRegularExpression link(QStringLiteral(R"((?i)\b(vless|vmess|trojan|ss)://[^\s"'<>]*)"));
    static const QRegularExpression uuid(QStringLiteral(
        R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"));
    QString out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    out.replace(link, QStringLiteral("\\1://<redacted>"));
    out.replace(uuid, QStringLiteral("<redacted-id>"));
    std::string redacted = out.toStdString();

    for (const auto& secret : secrets.ordered())
        redactSecret(redacted, secret);
    return redacted;
}

}  // namespace tovra
