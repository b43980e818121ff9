#include "config/xray_acceptance.h"

#include "config/json_text.h"
#include "config/server_facts.h"
#include "entities/priority_target.h"
#include "entities/uri_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tovra::xray_acceptance {

namespace {

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool oneOf(std::string_view value, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), value) != std::end(names);
}

// The id as Xray reads it back from the file: the builder writes broken
// UTF-8 with U+FFFD in its place, which changes its length.
std::string idAsWritten(const std::string& id) {
    if (uri_text::isValidUtf8(id)) return id;
    return nlohmann::json::parse(json_text::compact(nlohmann::ordered_json(id))).get<std::string>();
}

// Xray's own reading of a user id: 32 to 36 bytes are the hex groups
// 8-4-4-4-12, each optionally led by one "-", and whatever follows the last
// group is ignored; 1 to 30 bytes become a UUID of its own; the rest fails.
bool idAccepted(std::string_view id) {
    if (id.size() < 32 || id.size() > 36) return !id.empty() && id.size() <= 30;
    for (const std::size_t group : {8u, 4u, 4u, 4u, 12u}) {
        if (!id.empty() && id.front() == '-') id.remove_prefix(1);
        if (id.size() < group || !std::all_of(id.begin(), id.begin() + group, isHex)) return false;
        id.remove_prefix(group);
    }
    return true;
}

// Go's strings.ToLower(text) == "frommitm", which is how Xray spots the
// value. Beside plain ASCII, only U+0130 lower-cases to a letter of it ("i").
bool isFromMitm(std::string_view text) {
    constexpr std::string_view kName = "frommitm";
    std::size_t matched = 0;
    for (std::size_t i = 0; i < text.size(); ++matched) {
        char lower = text[i];
        if (text.compare(i, 2, "\xc4\xb0") == 0) {
            lower = 'i';
            i += 2;
        } else {
            if (lower >= 'A' && lower <= 'Z') lower = static_cast<char>(lower - 'A' + 'a');
            ++i;
        }
        if (matched == kName.size() || lower != kName[matched]) return false;
    }
    return matched == kName.size();
}

// Transport names as Xray reads them (it ignores their case).
constexpr std::string_view kNetworks[] = {"tcp",  "raw",  "xhttp", "splithttp", "kcp",
                                                        "mkcp", "grpc", "ws",    "websocket", "httpupgrade"};
// REALITY runs over RAW, XHTTP and gRPC only.
constexpr std::string_view kRealityNetworks[] = {"tcp", "raw", "xhttp", "splithttp", "grpc"};

constexpr std::string_view kFlows[] = {"", "xtls-rprx-vision", "xtls-rprx-vision-udp443"};

// Security names Xray reads (in any case); "xtls" and the rest fail the file.
constexpr std::string_view kSecurities[] = {"", "none", "tls", "reality"};

constexpr std::string_view kXhttpModes[] = {"", "auto", "packet-up", "stream-up", "stream-one"};

// The values below follow Xray-core v26.3.27, the release the client ships
// (infra/conf/transport_internet.go, transport/internet/tls/tls.go,
// infra/conf/freedom.go); a newer Xray updates this line and the lists.
//
// TLS client fingerprints Xray knows, lower-cased as Xray reads them;
// "unsafe" (no uTLS at all) is handled on its own below.
constexpr std::string_view kFingerprints[] = {
    "chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized",
    "randomizednoalpn",
    "hellofirefox_auto", "hellofirefox_55", "hellofirefox_56", "hellofirefox_63", "hellofirefox_65",
    "hellofirefox_99", "hellofirefox_102", "hellofirefox_105", "hellofirefox_120",
    "hellochrome_auto", "hellochrome_58", "hellochrome_62", "hellochrome_70", "hellochrome_72", "hellochrome_83",
    "hellochrome_87", "hellochrome_96", "hellochrome_100", "hellochrome_102", "hellochrome_106_shuffle",
    "hellochrome_120", "hellochrome_131", "hellochrome_100_psk", "hellochrome_112_psk_shuf",
    "hellochrome_114_padding_psk_shuf", "hellochrome_115_pq", "hellochrome_115_pq_psk", "hellochrome_120_pq",
    "helloios_auto", "helloios_11_1", "helloios_12_1", "helloios_13", "helloios_14",
    "helloandroid_11_okhttp",
    "helloedge_auto", "helloedge_85", "helloedge_106",
    "hellosafari_auto", "hellosafari_16_0",
    "hello360_auto", "hello360_7_5", "hello360_11_0",
    "helloqq_auto", "helloqq_11_1",
    "hellorandomized", "hellorandomizedalpn", "hellorandomizednoalpn", "hellogolang",
};

// `fingerprint` as the builder writes it. Xray reads "" as Chrome's; REALITY
// needs a browser's hello, so Go's own and "unsafe" are refused there only.
bool fingerprintAccepted(const std::string& fingerprint, bool reality) {
    const std::string name = asciiLower(fingerprint);
    if (name == "unsafe" || name == "hellogolang") return !reality;
    return name.empty() || oneOf(name, kFingerprints);
}

// Xray reads the key as unpadded base64url of exactly 32 bytes.
bool realityKeyAccepted(const std::optional<std::string>& key) {
    if (!key || key->size() != 43) return false;
    return std::all_of(key->begin(), key->end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '_';
    });
}

// Up to 8 bytes written as hex, two digits a byte.
bool shortIdAccepted(const std::optional<std::string>& shortId) {
    if (!shortId) return true;
    return shortId->size() <= 16 && shortId->size() % 2 == 0 && std::all_of(shortId->begin(), shortId->end(), isHex);
}

// A count "n" or a range "a-b" of fragment settings, smaller bound first.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fragmentRange(std::string_view text) {
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        // Newer Xray reads the bounds as 32-bit signed numbers.
        if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return std::nullopt;
        }
        const std::uint64_t value = std::stoull(std::string(digits));
        if (value > 2147483647u) return std::nullopt;
        return value;
    };
    const std::size_t dash = text.find('-');
    const auto from = number(text.substr(0, dash));
    const auto to = dash == std::string_view::npos ? from : number(text.substr(dash + 1));
    if (!from || !to) return std::nullopt;
    return std::minmax(*from, *to);
}

bool fragmentAccepted(const FragmentParams& fragment) {
    const std::string packets = asciiLower(fragment.packets().value_or(""));
    if (!packets.empty() && packets != "tlshello") {
        const auto range = fragmentRange(packets);
        if (!range || range->first == 0) return false;
    }
    if (!fragment.length()) return false;
    const auto length = fragmentRange(*fragment.length());
    if (!length || length->first == 0) return false;
    // A missing interval is refused, an empty one reads as 0.
    return fragment.interval() && (fragment.interval()->empty() || fragmentRange(*fragment.interval()));
}

}  // namespace

std::optional<std::string> refusal(const VlessStatic& server) {
    if (server.port() < 1 || server.port() > 65535) return "port out of range";
    if (!idAccepted(idAsWritten(server.uuid()))) return "user id is neither a UUID nor 1 to 30 bytes";
    if (!oneOf(server.flow().value_or(""), kFlows)) return "unknown flow";

    const std::string network = asciiLower(server.type());
    if (!oneOf(network, kNetworks)) return "unknown transport";

    const std::string security = asciiLower(server.security());
    if (!oneOf(security, kSecurities)) return "unknown security";
    // Xray reads the security name in any case, but only the exact names get
    // their settings written.
    if (server.security() == "reality") {
        if (!oneOf(network, kRealityNetworks)) return "REALITY over a transport that does not carry it";
        if (!fingerprintAccepted(server.fingerprint(), true)) return "unknown fingerprint";
        if (!realityKeyAccepted(server.publicKey())) return "REALITY public key is not base64url of 32 bytes";
        if (!shortIdAccepted(server.shortId())) return "REALITY short id is not hex of at most 16 digits";
    } else if (security == "reality") {
        return "REALITY without its settings";
    } else if (server.security() == "tls") {
        if (!fingerprintAccepted(server.fingerprint(), false)) return "unknown fingerprint";
        // Xray takes "fromMitm" only as the whole list.
        const auto& alpn = server.alpn();
        if (alpn && alpn->size() > 1 && std::any_of(alpn->begin(), alpn->end(), isFromMitm)) {
            return "fromMitm in an ALPN list of more than one value";
        }
    }
    // Xray loads Vision over anything, then fails every connection that is
    // not TLS or REALITY straight over RAW.
    if (!server.flow().value_or("").empty()) {
        if (network != "tcp" && network != "raw") return "Vision flow over a transport other than RAW";
        if (security != "tls" && security != "reality") return "Vision flow without TLS or REALITY";
    }

    if (server.type() == "xhttp" && server.xhttpParams() &&
        !oneOf(server.xhttpParams()->mode().value_or(""), kXhttpModes)) {
        return "unknown xhttp mode";
    }
    if (server.muxConcurrency() && (*server.muxConcurrency() < -32768 || *server.muxConcurrency() > 32767)) {
        return "mux concurrency out of range";
    }
    if (server.fragmentParams() && !fragmentAccepted(*server.fragmentParams())) {
        return "fragment settings that Xray refuses";
    }
    return std::nullopt;
}

std::vector<VlessStatic> usableServers(const VpnKey& key) {
    std::vector<VlessStatic> servers;
    for (const auto& server : key.vlessStatics()) {
        if (usable(server)) servers.push_back(server);
    }
    return servers;
}

std::optional<VlessStatic> bestUsableLocation(const VpnKey& key) { return bestUsableLocation(key, ServerPings()); }

std::optional<VlessStatic> bestUsableLocation(const VpnKey& key, const ServerPings& pings) {
    // The key's best location over a copy of its usable servers, without the
    // copy: the screens ask at every delay round, and a key may hold many
    // thousand servers. A server is checked only when it would be chosen.
    const std::vector<VlessStatic>& servers = key.vlessStatics();
    // By the tags and checks already made for the list, where they are:
    // then a delay round reads one number per server.
    if (const server_facts::FactsPtr facts = server_facts::known(key.vlessStatics());
        facts && facts->tags.size() == servers.size() && !servers.empty()) {
        const ServerPings::ByIndex measured =
            pings.byIndex(std::shared_ptr<const std::vector<std::string>>(facts, &facts->tags));
        const VlessStatic* best = priorityTarget(
            servers, [&](std::size_t i) { return measured.pingOf(i, servers[i]); },
            [&](std::size_t i) { return facts->usable[i] != 0; });
        if (best) return pings.appliedTo(*best);
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (facts->usable[i]) return pings.appliedTo(servers[i]);
        return std::nullopt;
    }
    const VlessStatic* best = priorityTarget(
        servers, [&](std::size_t i) { return pings.pingOf(servers[i]); },
        [&](std::size_t i) { return usable(servers[i]); });
    if (best) return pings.appliedTo(*best);
    for (const auto& server : servers)
        if (usable(server)) return pings.appliedTo(server);
    return std::nullopt;
}

std::optional<VlessStatic> steeredPin(const VpnKey& key) {
    if (!key.currentVlessStatic()) return std::nullopt;
    auto pin = VlessStatic::matchIn(key.vlessStatics(), key.currentVlessStatic());
    if (!pin || !usable(*pin)) return std::nullopt;
    return pin;
}

}  // namespace tovra::xray_acceptance
