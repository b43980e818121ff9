/*
 * Turns the split-tunnelling choice, the ports and the hop account into one sing-box JSON
 * document. build() checks the secret and the account, writes the log, TUN, outbound and control
 * API sections, and takes the routes from _buildRoute() and, only while split tunnelling is
 * active, the name servers from _buildDns(). The sections refer to each other by tag, so a renamed
 * outbound or DNS server must change wherever it is used. Both helpers get the listed sites
 * through _siteDomains() and _domainSuffixes(), so the names given fake addresses are exactly
 * those the route rules look for.
 */
#include "config/sing_box_config_builder.h"

#include "config/json_text.h"
#include "config/xray_config_builder.h"

#include <QString>
#include <QStringDecoder>

#include <stdexcept>
#include <unordered_set>

namespace tovra {

using nlohmann::ordered_json;

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null.
ordered_json toArray(const std::vector<std::string>& items) {
    ordered_json array = ordered_json::array();
    for (const auto& item : items) array.push_back(item);
    return array;
}

// Xray's own connections to its server are caught by the TUN as well; without this rule they would
// be sent back into the hop and circle for ever. It therefore stands first in both forms of the
// route.
ordered_json xrayProcessRule() {
    ordered_json rule;
    rule["process_name"] = ordered_json::array({"xray", "xray.exe"});
    rule["outbound"] = "direct";
    return rule;
}

// Answers plain DNS queries from the document's own "dns" section, so it is used only in the split
// route, the one case where that section is written.
ordered_json hijackDns(const char* network) {
    ordered_json rule;
    rule["network"] = network;
    rule["port"] = 53;
    rule["action"] = "hijack-dns";
    return rule;
}

// Names a server that _buildDns() defines; an outbound may carry this only when the "dns" section
// is present.
ordered_json directResolver() {
    ordered_json resolver;
    resolver["server"] = "dns-direct";
    resolver["strategy"] = "prefer_ipv4";
    return resolver;
}

}  // namespace

std::string SingBoxConfigBuilder::build(const std::string& logPath, int controlPort,
                                        const SplitTunnelingConfig& split, int hopPort, const HopAccount& hopAccount,
                                        const std::string& controlSecret) {
    if (controlSecret.empty()) {
        throw std::invalid_argument("sing-box control API needs a secret");
    }
    if (!hopAccount.isUsable()) throw std::invalid_argument("the hop outbound needs an id in UUID form");
    const bool active = split.isActive();

    // ordered_json writes keys in the order they were first set, so the order of these statements
    // fixes the order of the text.
    ordered_json doc;
    doc["log"]["disabled"] = false;
    doc["log"]["level"] = "warning";
    doc["log"]["output"] = logPath;
    doc["log"]["timestamp"] = true;
    if (active) doc["dns"] = _buildDns(split);

    ordered_json tun;
    tun["tag"] = "tun-in";
    tun["type"] = "tun";
    tun["interface_name"] = "VirerOVU";
    // No legacy "domain_strategy" here: without sniffing or a DNS section every
    // destination is an address, which it leaves alone, and sing-box 1.13 on
    // ignores it, then refuses the file once the field is dropped.
    tun["address"] = ordered_json::array({"172.17.0.1/30"});
    tun["mtu"] = active ? 1500 : 1280;
    tun["stack"] = active ? "mixed" : "system";
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    doc["inbounds"] = ordered_json::array({std::move(tun)});

    // The hop into Xray's VLESS inbound. XUDP carries each UDP flow inside
    // the connection that opened with the run's id, so no datagram reaches
    // Xray on its own.
    ordered_json hop;
    hop["type"] = "vless";
    hop["tag"] = kHopOutboundTag;
    hop["server"] = "127.0.0.1";
    hop["server_port"] = hopPort;
    hop["uuid"] = hopAccount.id;
    hop["packet_encoding"] = "xudp";
    ordered_json direct;
    direct["type"] = "direct";
    direct["tag"] = "direct";
    // Same condition as for the "dns" section: without it the "dns-direct" tag would point at
    // nothing.
    if (active) {
        hop["domain_resolver"] = directResolver();
        direct["domain_resolver"] = directResolver();
    }
    doc["outbounds"] = ordered_json::array({std::move(hop), std::move(direct)});
    doc["route"] = _buildRoute(split);
    doc["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(controlPort);
    doc["experimental"]["clash_api"]["secret"] = controlSecret;
    return json_text::compact(doc);
}

// sing-box tries the rules from the top and uses "final" when none decides. Without split
// tunnelling, everything except Xray itself goes to the hop.
ordered_json SingBoxConfigBuilder::_buildRoute(const SplitTunnelingConfig& split) {
    ordered_json route;
    route["auto_detect_interface"] = true;
    if (!split.isActive()) {
        ordered_json all;
        all["network"] = "tcp,udp";
        all["outbound"] = kHopOutboundTag;
        route["rules"] = ordered_json::array({xrayProcessRule(), std::move(all)});
        route["final"] = kHopOutboundTag;
        return route;
    }

    // The listed apps and sites take one way and "final" takes the other. With viaTunnel() true,
    // listed traffic goes to "hop-out" and the rest to "direct"; with it false, the two swap.
    const char* listed = split.viaTunnel() ? kHopOutboundTag : "direct";
    route["default_domain_resolver"]["server"] = split.viaTunnel() ? "dns-remote" : "dns-direct";
    ordered_json rules = ordered_json::array();
    rules.push_back(xrayProcessRule());
    rules.push_back(hijackDns("udp"));
    rules.push_back(hijackDns("tcp"));
    // Sniffing picks no outbound: it reads the host name from the connection and lets matching go
    // on, so it has to come before the domain rules that use that name.
    ordered_json sniff;
    sniff["action"] = "sniff";
    rules.push_back(std::move(sniff));
    if (!split.apps().empty()) {
        ordered_json apps;
        apps["process_name"] = toArray(_processNames(split.apps()));
        apps["outbound"] = listed;
        rules.push_back(std::move(apps));
    }
    // Tests the cleaned list, since a list holding only empty entries is not empty itself yet
    // leaves nothing to match.
    if (const auto sites = _siteDomains(split.domains()); !sites.empty()) {
        ordered_json domains;
        domains["domain"] = toArray(sites);
        domains["outbound"] = listed;
        rules.push_back(std::move(domains));
        ordered_json suffixes;
        suffixes["domain_suffix"] = toArray(_domainSuffixes(sites));
        suffixes["outbound"] = listed;
        rules.push_back(std::move(suffixes));
    }
    route["rules"] = std::move(rules);
    route["final"] = split.viaTunnel() ? "direct" : kHopOutboundTag;
    return route;
}

ordered_json SingBoxConfigBuilder::_buildDns(const SplitTunnelingConfig& split) {
    ordered_json remote;
    remote["tag"] = "dns-remote";
    remote["type"] = "https";
    remote["server"] = XrayConfigBuilder::kRemoteDnsAddress;
    // Queries to this server travel through the tunnel; "dns-direct" has no detour and stays
    // outside it.
    remote["detour"] = kHopOutboundTag;
    ordered_json direct;
    direct["tag"] = "dns-direct";
    direct["type"] = "https";
    direct["server"] = XrayConfigBuilder::kDirectDnsAddress;
    ordered_json local;
    local["tag"] = "dns-local";
    local["type"] = "local";
    ordered_json fake;
    fake["tag"] = "dns-fake";
    fake["type"] = "fakeip";
    fake["inet4_range"] = "198.18.0.0/15";

    ordered_json localNames;
    localNames["domain_suffix"] = ordered_json::array({".local", ".lan", ".home", ".internal", ".localdomain"});
    localNames["server"] = "dns-local";
    // Local names come first and win: a listed "printer.local" is still resolved by the system,
    // not given a fake address.
    ordered_json rules = ordered_json::array({std::move(localNames)});
    if (const auto sites = _siteDomains(split.domains()); !sites.empty()) {
        // Listed domains get fake addresses either way, so the route rules
        // can recognise their connections.
        ordered_json domains;
        domains["domain"] = toArray(sites);
        domains["server"] = "dns-fake";
        rules.push_back(std::move(domains));
        ordered_json suffixes;
        suffixes["domain_suffix"] = toArray(_domainSuffixes(sites));
        suffixes["server"] = "dns-fake";
        rules.push_back(std::move(suffixes));
    }

    ordered_json dns;
    dns["servers"] = ordered_json::array({std::move(remote), std::move(direct), std::move(local), std::move(fake)});
    dns["rules"] = std::move(rules);
    // Each server caches on its own, so a fake answer is not reused for a query that goes to
    // another server.
    dns["independent_cache"] = true;
    dns["final"] = "dns-direct";
    return dns;
}

namespace {

// Through QString every form carries the same U+FFFD for bytes that are not
// UTF-8, so they still de-duplicate. The decoder keeps a leading U+FEFF,
// which fromStdString would drop.
QString fromUtf8(const std::string& text) {
    // Stateless, so a sequence cut off at the end of the text becomes U+FFFD at once instead of
    // being held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

// Keeps the order of first appearance; the set only tells what was seen. "Chrome.exe" gives
// "Chrome.exe" and "chrome.exe", while "curl" gives a single entry.
std::vector<std::string> SingBoxConfigBuilder::_processNames(const std::vector<std::string>& apps) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string name) {
        if (seen.insert(name).second) names.push_back(std::move(name));
    };
    for (const auto& app : apps) {
        const QString name = fromUtf8(app);
        add(name.toStdString());
        // Windows compares process names without case; sing-box does not.
        add(name.toLower().toStdString());
    }
    return names;
}

// For example "Example.COM", "" and "example.com" give just "example.com". The result may be
// empty, and callers then leave their domain rules out.
std::vector<std::string> SingBoxConfigBuilder::_siteDomains(const std::vector<std::string>& domains) {
    // sing-box compares the lower-cased host with the entries as written, and
    // refuses the whole file over an empty entry.
    std::vector<std::string> sites;
    std::unordered_set<std::string> seen;
    for (const auto& domain : domains) {
        if (domain.empty()) continue;
        std::string site = fromUtf8(domain).toLower().toStdString();
        if (seen.insert(site).second) sites.push_back(std::move(site));
    }
    return sites;
}

std::vector<std::string> SingBoxConfigBuilder::_domainSuffixes(const std::vector<std::string>& domains) {
    std::vector<std::string> suffixes;
    suffixes.reserve(domains.size());
    for (const auto& domain : domains) suffixes.push_back("." + domain);
    return suffixes;
}

}  // namespace tovra
