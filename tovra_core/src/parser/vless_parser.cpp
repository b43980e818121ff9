/*
 * Turns VLESS links and subscription texts into VlessStatic values. A subscription is first
 * scanned as plain link lines; only when no line yields a server is it decoded from Base64 and
 * scanned once more. Each line goes to the link parser, which cuts the text into authority, query
 * and fragment, refuses a bad host or port, and then maps query parameters to fields. The helpers
 * work on views into the caller's text, and failure travels back as an empty optional.
 */
#include "parser/vless_parser.h"

#include "entities/uri_text.h"

#include <array>
#include <utility>

namespace tovra {

namespace {

using uri_text::decodeOrKeep;
using uri_text::trim;

constexpr std::string_view kScheme = "vless://";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A registered name (RFC 3986: unreserved, sub-delims, percent escapes),
// ASCII only: a raw international name would reach the tunnel's DNS
// lookup as bytes it does not expect (such names come as "xn--" labels).
bool isValidRegName(std::string_view host) {
    if (host.empty()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos) continue;
        // Both digits must lie inside the host, so a trailing "%4" is refused. The escape is only
        // checked, not decoded: it stays in the address as written, lower-cased.
        if (c == '%' && i + 2 < host.size() && isHexDigit(host[i + 1]) && isHexDigit(host[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Dotted decimal as RFC 3986 writes it: four parts of 0..255 without
// leading zeros (which some readers take for octal).
bool isIpv4(std::string_view s) {
    int parts = 0;
    while (true) {
        std::size_t n = 0;
        // At most three digits are read, which bounds the value at 999. In "1234" the first pass
        // takes 123 and the leftover "4" then fails the test for a dot.
        int value = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 3) value = value * 10 + (s[n++] - '0');
        // A lone "0" passes, "01" does not; n is 0 for an empty part, as in "1..2" or after a
        // trailing dot.
        if (n == 0 || value > 255 || (n > 1 && s[0] == '0')) return false;
        ++parts;
        s.remove_prefix(n);
        if (s.empty()) return parts == 4;
        // A fourth part must end the text, so "1.2.3.4." and "1.2.3.4.5" are refused here.
        if (s[0] != '.' || parts == 4) return false;
        s.remove_prefix(1);
    }
}

// An IPv6 address as written inside brackets. A zone ("%25eth0") names an
// interface of the machine that wrote the link, so it is refused.
bool isIpv6(std::string_view s) {
    int groups = 0;
    bool doubleColon = false;
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        doubleColon = true;
        i = 2;
        // "::" alone is a complete address.
        if (i == s.size()) return true;
    } else if (!s.empty() && s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        std::size_t n = 0;
        while (i + n < s.size() && isHexDigit(s[i + n])) ++n;
        if (i + n < s.size() && s[i + n] == '.') {
            // An embedded IPv4 address ends the address and counts for two.
            if (!isIpv4(s.substr(i))) return false;
            groups += 2;
            break;
        }
        if (n == 0 || n > 4) return false;
        ++groups;
        i += n;
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < s.size() && s[i] == ':') {
            // A second "::" would leave the length of each gap undecided.
            if (doubleColon) return false;
            doubleColon = true;
            ++i;
        } else if (i == s.size()) {
            return false;  // a single trailing colon
        }
    }
    // "::" stands for at least one group, so at most seven may be written beside it; without it
    // all eight are needed. "fe80::1" has two groups and passes.
    return doubleColon ? groups <= 7 : groups == 8;
}

// 1..65535 in decimal digits; nothing otherwise.
std::optional<int> parsePort(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after every digit, so a long run of digits stops here before it can overflow the
        // int. Leading zeros are accepted: "00443" gives 443.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return value;
}

// Decoded query parameters in order of first appearance. parseQuery keeps the keys unique, which
// lets a lookup stop at its first match.
struct QueryParams {
    std::vector<std::pair<std::string, std::string>> pairs;

    const std::string* find(std::string_view key) const { return const_cast<QueryParams*>(this)->find(key); }
    // The pointer leads into `pairs` and is valid only until a pair is added.
    std::string* find(std::string_view key) {
        for (auto& [k, v] : pairs) {
            if (k == key) return &v;
        }
        return nullptr;
    }
    // Keeps absent apart from empty: "sni=" gives an empty text, no "sni" at all gives nothing.
    std::optional<std::string> get(std::string_view key) const {
        const std::string* v = find(key);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    }
};

QueryParams parseQuery(std::string_view query) {
    QueryParams params;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // Cutting at "&" and "=" comes before decoding, so a separator that decoding brings out
        // stays part of its key or value.
        std::string key = decodeOrKeep(pair.substr(0, eq), true);
        // Skips empty pieces such as the middle of "a=1&&b=2", and pairs without a name such as
        // "=x".
        if (key.empty()) continue;
        // Only the first "=" separates: "path=/a=b" gives "/a=b". A key without "=" is kept with
        // an empty value.
        std::string value = eq == std::string_view::npos ? std::string() : decodeOrKeep(pair.substr(eq + 1), true);
        if (std::string* existing = params.find(key)) {
            *existing = std::move(value);  // the last one counts
        } else {
            params.pairs.emplace_back(std::move(key), std::move(value));
        }
    }
    return params;
}

// Splits at commas and drops blank parts: "h2, ,http/1.1" gives two entries, while "," gives
// nothing rather than an empty list.
std::optional<std::vector<std::string>> parseAlpn(const std::string* value) {
    if (!value || value->empty()) return std::nullopt;
    std::vector<std::string> parts;
    std::string_view rest = *value;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = trim(rest.substr(0, comma));
        if (!part.empty()) parts.emplace_back(part);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::optional<std::int64_t> lenientInt(const std::string* value) {
    return value ? uri_text::parseLenientInt(*value) : std::nullopt;
}

// Calls `onLine` for every trimmed line that starts with the scheme.
template <typename F>
void forEachLinkLine(std::string_view text, F&& onLine) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        if (line.substr(0, kScheme.size()) == kScheme) onLine(line);
        if (end == text.size()) break;
        // CRLF is stepped over as one line end; a lone CR or LF takes one character.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

// The servers read from the link lines of one candidate text.
std::vector<VlessStatic> readLinkLines(std::string_view text) {
    // Lines that do not parse are left out without a sign; the others keep their order, duplicates
    // included.
    std::vector<VlessStatic> servers;
    forEachLinkLine(text, [&](std::string_view line) {
        if (auto server = VlessParser::parseUrl(line)) servers.push_back(std::move(*server));
    });
    return servers;
}

// Sextet of each byte: both alphabets (URL-safe "-" and "_" read as "+"
// and "/"); kSkip for ASCII white space, kPad for "=", kBad for the rest.
constexpr std::int8_t kBad = -1;
// The three marks are negative, so `v >= 0` alone tells a data character.
constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kPad = -3;

constexpr std::array<std::int8_t, 256> makeBase64Table() {
    std::array<std::int8_t, 256> table{};
    // Everything starts as kBad; the lines below then open up just the accepted characters.
    for (auto& v : table) v = kBad;
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    table['-'] = 62;
    table['_'] = 63;
    for (const char c : std::string_view("\t\n\v\f\r ")) table[static_cast<unsigned char>(c)] = kSkip;
    table['='] = kPad;
    return table;
}

constexpr auto kBase64 = makeBase64Table();

}  // namespace

std::optional<VlessStatic> VlessParser::parseUrl(std::string_view link) {
    const std::string_view text = trim(link);
    if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    // Every stored text must be valid UTF-8 (JSON cannot hold anything else).
    if (!uri_text::isValidUtf8(text)) return std::nullopt;

    const std::string_view rest = text.substr(kScheme.size());
    // The authority ends at the first of these, so an "@" or ":" in the path, query or title
    // cannot be taken for part of it.
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // The fragment is cut off before the query is looked for, so a "?" inside the title starts no
    // query. A path between authority and query is passed over.
    const std::size_t hash = tail.find('#');
    const std::string_view beforeFragment = tail.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash + 1);
    const std::size_t question = beforeFragment.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : beforeFragment.substr(question + 1);

    // The last "@" separates, so an earlier one stays in the user part; an empty user part is
    // refused.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view userInfo = authority.substr(0, at);
    const std::string_view hostPort = authority.substr(at + 1);

    std::string address;
    std::string_view portText;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos || !isIpv6(hostPort.substr(1, close - 1))) return std::nullopt;
        const std::string_view after = hostPort.substr(close + 1);
        // The port is mandatory, here as in the unbracketed form below.
        if (after.empty() || after[0] != ':') return std::nullopt;
        // Stored without the brackets.
        address = uri_text::toLower(hostPort.substr(1, close - 1));
        portText = after.substr(1);
    } else {
        // An IPv6 address without brackets still has colons left of the last one, and
        // isValidRegName refuses those.
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view host = hostPort.substr(0, colon);
        if (!isValidRegName(host)) return std::nullopt;
        address = uri_text::toLower(host);
        portText = hostPort.substr(colon + 1);
    }
    const auto port = parsePort(portText);
    if (!port) return std::nullopt;

    const QueryParams q = parseQuery(query);
    VlessStatic::Fields f;
    f.staticLink = std::string(text);
    // Copies the address as the fallback title, so this must come before the address is moved from
    // on the next line.
    f.title = fragment.empty() ? address : decodeOrKeep(fragment, false);
    f.address = std::move(address);
    f.port = *port;
    f.uuid = std::string(userInfo);
    f.publicKey = q.get("pbk");
    f.shortId = q.get("sid");
    f.sni = q.get("sni");
    const std::string* security = q.find("security");
    // Only "tls", in any letter case, selects TLS; every other value, and none, gives "reality".
    f.security = security && uri_text::toLower(*security) == "tls" ? "tls" : "reality";
    f.alpn = parseAlpn(q.find("alpn"));
    // Without "fp" the default from Fields stays; "type" below works the same way.
    if (const std::string* fp = q.find("fp")) f.fingerprint = *fp;
    f.flow = q.get("flow");
    if (const std::string* type = q.find("type")) f.type = *type;
    // Reads the type settled just above, so a link without "type" is judged by the default.
    if (f.type == "xhttp") {
        f.xhttpParams = XhttpParams({.mode = q.get("mode"), .path = q.get("path"), .host = q.get("host")});
    } else if (f.type == "ws") {
        auto host = q.get("host");
        // The fallback to "sni" applies only when "host" is absent; a present but empty "host=" is
        // kept.
        if (!host) host = q.get("sni");
        f.wsParams = WsParams({.path = q.get("path").value_or("/"), .host = std::move(host)});
    }
    f.muxConcurrency = lenientInt(q.find("mux"));
    if (const std::string* group = q.find("x-tovra-block")) {
        const std::string_view trimmed = trim(*group);
        if (!trimmed.empty()) f.group = std::string(trimmed);
    }
    f.autoPriority = lenientInt(q.find("x-tovra-prio"));
    if (const std::string* grace = q.find("x-tovra-grace")) f.isGrace = uri_text::toLower(trim(*grace)) == "true";
    // Presence alone counts, so even "x-tovra-reissue=false" sets the mark, unlike the grace flag
    // above.
    f.isReissueMarker = q.find("x-tovra-reissue") != nullptr;
    return VlessStatic(std::move(f));
}

std::vector<VlessStatic> VlessParser::parseSubscription(std::string_view body) {
    std::vector<VlessStatic> servers = readLinkLines(body);
    if (!servers.empty()) return servers;
    const auto decoded = tryBase64Decode(body);
    // A text equal to the one already scanned could only give the same empty result.
    if (!decoded || *decoded == body) return {};
    return readLinkLines(*decoded);
}

std::optional<std::string> VlessParser::tryBase64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    std::size_t sextets = 0;  // data characters read
    std::size_t pads = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::int8_t v = kBase64[c];
        if (v >= 0) {
            if (pads > 0) return std::nullopt;  // data after "="
            group = (group << 6) | static_cast<std::uint32_t>(v);
            // Four sextets fill 24 bits, written as three bytes: "TWFu" has sextets 19, 22, 5 and
            // 46, giving 0x4D616E, "Man".
            if (++sextets % 4 == 0) {
                out += static_cast<char>(group >> 16);
                out += static_cast<char>(group >> 8);
                out += static_cast<char>(group);
                group = 0;
            }
        } else if (v == kPad) {
            ++pads;
        } else if (v == kSkip) {
            continue;
        } else if (c >= 0x80) {
            // Unicode white space (U+0085, U+00A0, U+2000.., BOM) is dropped too.
            std::size_t n = 1;
            while (i + n < text.size() && n < 4 && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
            const std::string_view sequence = text.substr(i, n);
            // An empty trim result means the sequence was white space; other characters beyond
            // ASCII refuse the whole text.
            if (!uri_text::trim(sequence).empty()) return std::nullopt;
            // The loop's own step covers the last byte of the sequence.
            i += n - 1;
        } else if (!uri_text::isWhiteSpace(c)) {
            return std::nullopt;
        }
    }
    if (sextets == 0 && pads == 0) return std::nullopt;
    // Missing "=" are implied; present ones must complete the last group.
    const std::size_t rest = sextets % 4;
    // One leftover character carries six bits, less than a byte. "QUI==" is refused as well, since
    // 3 + 2 exceeds 4.
    if (rest == 1 || (pads > 0 && (rest == 0 || rest + pads > 4))) return std::nullopt;
    if (rest == 2) {
        // Two characters hold 12 bits; the low four are filler and are dropped.
        out += static_cast<char>(group >> 4);
    } else if (rest == 3) {
        // Three characters hold 18 bits, the low two being filler: "TWE" gives 79236, whose shifts
        // by 10 and 2 yield "M" and "a".
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2);
    }
    if (!uri_text::isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace tovra
