/*
 * Parses the pinned thumbprints and compares a certificate's digest with them. Settings are tested
 * before any comparison, and one malformed entry invalidates the whole list, so a typing error
 * shows up as a refusal rather than as a silently shorter list.
 */
#include "installer_signer.h"

namespace tovra::win32 {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Sha256> parseOne(std::string_view text) {
    Sha256 digest{};
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ':' || c == ' ') continue;
        const int value = hexValue(c);
        // Testing the count before the write keeps a 65th digit from landing beyond the 32 bytes.
        if (value < 0 || digits >= 2 * digest.size()) return std::nullopt;
        // The first digit of a pair fills the high half, the second is merged in: "a3" gives 0xa0,
        // then 0xa3.
        digest[digits / 2] = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : digest[digits / 2] | value);
        ++digits;
    }
    if (digits != 2 * digest.size()) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<std::vector<Sha256>> parseSignerPins(std::string_view setting) {
    std::vector<Sha256> pins;
    std::size_t start = 0;
    // `<=` lets an empty text or a trailing comma yield one last empty entry, which parseOne
    // refuses.
    while (start <= setting.size()) {
        const std::size_t comma = setting.find(',', start);
        const std::string_view entry =
            setting.substr(start, comma == std::string_view::npos ? setting.npos : comma - start);
        const auto digest = parseOne(entry);
        if (!digest) return std::nullopt;
        pins.push_back(*digest);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pins;
}

std::optional<std::string> signerSettingsRefusal(const InstallerSigner& signer) {
    if (signer.publisher.empty()) return "no installer publisher is configured";
    if (signer.certificateSha256.empty()) return "no installer signing certificate is pinned";
    if (!parseSignerPins(signer.certificateSha256))
        return "the installer certificate pin is not a list of SHA-256 thumbprints";
    return std::nullopt;
}

std::optional<std::string> signerPinRefusal(const InstallerSigner& signer, const Sha256& leaf) {
    if (const auto refusal = signerSettingsRefusal(signer)) return refusal;
    // Dereferenced below without a test because signerSettingsRefusal has already parsed the same
    // text successfully.
    const auto pins = parseSignerPins(signer.certificateSha256);
    // Any one match suffices, so an old and a renewed certificate can be pinned together.
    for (const Sha256& pin : *pins)
        if (pin == leaf) return std::nullopt;
    return "signed with a certificate that is not pinned (SHA-256 " + toHex(leaf) + ")";
}

std::string toHex(const Sha256& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace tovra::win32
