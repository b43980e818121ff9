/*
 * Reads and cleans the text of links, working on UTF-8 bytes and keeping no state between calls.
 * One strict decoder, decodeOne, serves both the validity check and trimming, and hexValue serves
 * percent-decoding and hex integers. decodeOrKeep checks what percentDecode gives before it
 * accepts it, while pathSegments peels off scheme and authority, cuts the path at slashes and
 * decodes each piece. The view trim returns points into the caller's text and must not outlive it.
 */
#include "entities/uri_text.h"

#include <QString>

#include <limits>

namespace tovra::uri_text {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // The lead byte gives the length, the top bits and the smallest code point that needs this
    // length. For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Below min means an overlong form: C0 80 would give 0, under 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Start of the last code point ending at `end` (exclusive).
std::size_t lastStart(std::string_view s, std::size_t end) {
    // Needs end > 0. Steps back over continuation bytes, at most to four bytes before end, the
    // longest sequence; the caller must still decode there to learn whether it is valid.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool isValidUtf8(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = decodeOne(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    char32_t cp;
    while (begin < end) {
        const std::size_t n = decodeOne(text, begin, cp);
        if (n == 0 || !isWhiteSpace(cp)) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t start = lastStart(text, end);
        // Stray continuation bytes can lead back into white space already cut at the front: with
        // E2 80 80 80, begin is 3 but start is 0.
        if (start < begin) break;
        const std::size_t n = decodeOne(text, start, cp);
        // The sequence must fill the whole tail; a malformed end stops the trimming and stays in
        // the text.
        if (n != end - start || !isWhiteSpace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string toLower(std::string_view text) {
    bool ascii = true;
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii) return out;
    // Starts again from the original text, since the loop has already lowered part of out.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is. "%41" gives
        // 4 * 16 + 1 = 65, the letter A.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string decodeOrKeep(std::string_view text, bool plusIsSpace) {
    // With nothing to decode the text is returned without a UTF-8 check.
    if (text.find('%') == std::string_view::npos && (!plusIsSpace || text.find('+') == std::string_view::npos))
        return std::string(text);
    std::string decoded = percentDecode(text, plusIsSpace);
    if (isValidUtf8(decoded)) return decoded;
    // The original comes back whole, with its "+" signs and valid escapes undecoded too.
    return std::string(text);
}

std::optional<std::int64_t> parseLenientInt(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The sign is already gone, so "-0x1F" gives -31. A bare "0x" stays decimal and then fails at
    // the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : s) {
        const int digit = base == 16 ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        // Tests before multiplying, as signed overflow is undefined. Division rounds towards zero:
        // at value -922337203685477580 a digit 8 passes and gives exactly the minimum, while for 9
        // the bound is -922337203685477579 and the number is refused.
        if (value < (kMin + digit) / base) return std::nullopt;
        value = value * base - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (value == kMin) return std::nullopt;
    return -value;
}

std::optional<std::vector<std::string>> pathSegments(std::string_view uri) {
    std::string_view rest = uri;
    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t i = 0;
    auto isSchemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '-' || c == '.';
    };
    if (!rest.empty() && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
        while (i < rest.size() && isSchemeChar(rest[i])) ++i;
        // Only a run ended by ":" is a scheme; in "a/b" the letter stays as part of the path.
        if (i < rest.size() && rest[i] == ':') rest.remove_prefix(i + 1);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        // The host starts after the last "@", so an earlier one counts as user information.
        const std::size_t at = authority.rfind('@');
        const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
        // A bracketed host, as IPv6 addresses are written, must have its closing bracket.
        if (!host.empty() && host[0] == '[' && host.find(']') == std::string_view::npos) return std::nullopt;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    std::vector<std::string> segments;
    // No path gives no segments, whereas "/" gives one empty segment.
    if (path.empty()) return segments;
    std::string_view p = path;
    if (p[0] == '/') p.remove_prefix(1);
    while (true) {
        const std::size_t slash = p.find('/');
        // Cutting comes before decoding, so an escaped slash stays inside its segment: "a%2Fb" is
        // the single segment "a/b". The decoded bytes are not checked as UTF-8.
        segments.push_back(percentDecode(p.substr(0, slash), false));
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace tovra::uri_text
