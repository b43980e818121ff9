#include "config/xray_config_builder.h"

#include "config/json_text.h"
#include "config/xray_acceptance.h"
#include "entities/vpn_exception.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovra {

using nlohmann::ordered_json;
using json_text::orNull;

namespace {

// An object with room for its members; saves regrowing each of the many
// small objects of a large key.
ordered_json objectOf(std::size_t members) {
    ordered_json object = ordered_json::object();
    object.get_ref<ordered_json::object_t&>().reserve(members);
    return object;
}

ordered_json strings(std::initializer_list<const char*> items) {
    ordered_json array = ordered_json::array();
    for (const char* item : items) array.push_back(item);
    return array;
}

ordered_json dnsServer(const char* address) {
    ordered_json server;
    server["address"] = address;
    server["port"] = 53;
    server["domains"] = ordered_json::array();
    return server;
}

// An address Xray dials as it is, without a name lookup.
bool isIpLiteral(const std::string& address) {
    if (address.find(':') != std::string::npos) return true;
    int parts = 0;
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t end = std::min(address.find('.', start), address.size());
        const std::string part = address.substr(start, end - start);
        const bool number = !part.empty() && part.size() <= 3 && (part.size() == 1 || part[0] != '0') &&
                            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!number || std::stoi(part) > 255 || ++parts > 4) return false;
        start = end + 1;
    }
    return parts == 4;
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The remote resolver is reached through the tunnel. The servers' own host
// names go to the direct resolver alone: the tunnel cannot carry the lookup
// that it needs before it exists. The direct resolver answers nothing else.
ordered_json dns(const std::vector<std::string>& serverHosts) {
    ordered_json direct = dnsServer(XrayConfigBuilder::kDirectDnsAddress);
    for (const auto& host : serverHosts) direct["domains"].push_back("full:" + host);
    direct["skipFallback"] = true;

    ordered_json dns;
    dns["servers"] = ordered_json::array({dnsServer(XrayConfigBuilder::kRemoteDnsAddress), std::move(direct)});
    dns["queryStrategy"] = "UseIP";
    dns["disableFallbackIfMatch"] = true;
    dns["tag"] = XrayConfigBuilder::kDnsQueryTag;
    return dns;
}

ordered_json inbounds(int apiPort, int hopPort, const HopAccount& account) {
    // VLESS rather than SOCKS: Xray's SOCKS inbound takes UDP from any local
    // address once one client signed in, while here every datagram travels
    // inside a connection that opened with the run's id. The inbound listens
    // for TCP alone.
    ordered_json hop;
    hop["listen"] = "127.0.0.1";
    hop["port"] = hopPort;
    hop["protocol"] = "vless";
    ordered_json client;
    client["id"] = account.id;
    hop["settings"]["clients"] = ordered_json::array({std::move(client)});
    hop["settings"]["decryption"] = "none";
    hop["sniffing"]["enabled"] = true;
    hop["sniffing"]["destOverride"] = strings({"http", "tls", "quic"});
    hop["tag"] = XrayConfigBuilder::kHopInboundTag;

    ordered_json api;
    api["tag"] = "api-in";
    api["listen"] = "127.0.0.1";
    api["port"] = apiPort;
    api["protocol"] = "dokodemo-door";
    api["settings"]["address"] = "127.0.0.1";
    return ordered_json::array({std::move(hop), std::move(api)});
}

ordered_json routingRules() {
    // Before the port-53 rule, which would hand the DNS client's queries to
    // "dns-out" and from there straight out.
    ordered_json remoteDns;
    remoteDns["inboundTag"] = strings({XrayConfigBuilder::kDnsQueryTag});
    remoteDns["ip"] = strings({XrayConfigBuilder::kRemoteDnsAddress});
    remoteDns["balancerTag"] = "auto-leastping";

    ordered_json dnsByPort;
    dnsByPort["type"] = "field";
    dnsByPort["port"] = 53;
    dnsByPort["network"] = "udp,tcp";
    dnsByPort["outboundTag"] = "dns-out";

    ordered_json dnsByProtocol;
    dnsByProtocol["type"] = "field";
    dnsByProtocol["protocol"] = strings({"dns"});
    dnsByProtocol["outboundTag"] = "dns-out";

    ordered_json api;
    api["inboundTag"] = strings({"api-in"});
    api["outboundTag"] = "api";

    ordered_json main;
    main["ruleTag"] = "mainrule";
    main["inboundTag"] = strings({XrayConfigBuilder::kHopInboundTag});
    main["balancerTag"] = "auto-leastping";
    return ordered_json::array(
        {std::move(remoteDns), std::move(dnsByPort), std::move(dnsByProtocol), std::move(api), std::move(main)});
}

ordered_json freedomOutbound(const FragmentParams& fragment, const std::string& tag) {
    ordered_json outbound = objectOf(3);
    outbound["protocol"] = "freedom";
    outbound["tag"] = tag;
    ordered_json& settings = outbound["settings"]["fragment"];
    settings["packets"] = orNull(fragment.packets());
    settings["length"] = orNull(fragment.length());
    settings["interval"] = orNull(fragment.interval());
    return outbound;
}

ordered_json tagArray(const std::vector<std::string>& tags) {
    ordered_json array = ordered_json::array();
    for (const auto& tag : tags) array.push_back(tag);
    return array;
}

}  // namespace

std::string XrayConfigBuilder::build(int apiPort, int hopPort, const HopAccount& hopAccount, const VpnKey& key,
                                     const std::string& probeUrl, const Warn& warn) {
    // Without the run's id the inbound would take any local user's traffic.
    if (!hopAccount.isUsable()) throw std::invalid_argument("the hop inbound needs an id in UUID form");
    // Xray refuses the whole file over one value it does not take, so such
    // servers are left out first; everything below sees the key without them.
    std::vector<const VlessStatic*> servers;
    std::unordered_set<std::string> refused;
    for (const auto& server : key.vlessStatics()) {
        if (const auto reason = xray_acceptance::refusal(server)) {
            std::string tag = server.tag();
            if (refused.insert(tag).second && warn) {
                warn("server " + tag + " left out of the Xray configuration: " + *reason);
            }
            continue;
        }
        servers.push_back(&server);
    }
    // Xray refuses a balancer without servers ("empty selector list"), and
    // with it the whole file: such a configuration is never handed out.
    if (servers.empty()) throw VpnException(VpnErrorCode::noLocations, "no server of the key is usable");

    // The server pass: one outbound and subject per distinct tag (first
    // server wins), priority tags from every server including duplicates.
    bool priorityMode = false;
    for (const VlessStatic* server : servers) priorityMode = priorityMode || server->autoPriority().has_value();

    std::vector<const VlessStatic*> distinct;
    std::vector<std::string> subjects;
    std::vector<std::string> priorityTags;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> prioritised;
    for (const VlessStatic* server : servers) {
        std::string tag = server->tag();
        if (seen.insert(tag).second) {
            subjects.push_back(tag);
            distinct.push_back(server);
        }
        if (priorityMode && server->autoPriority().value_or(0) >= 1 && prioritised.insert(tag).second) {
            priorityTags.push_back(tag);
        }
    }
    if (!priorityMode && !servers.empty()) priorityTags = {servers.front()->tag()};
    const auto& selector = priorityTags.empty() ? subjects : priorityTags;

    // Fragmenting happens in a freedom outbound that the VLESS outbound dials
    // through; servers with equal settings share one. Its tag does not begin
    // with a server tag, so the selectors (which match by prefix) never pick it.
    std::vector<std::pair<FragmentParams, std::string>> fragments;
    std::vector<std::optional<std::string>> dialerProxies;
    std::vector<std::string> serverHosts;
    std::unordered_set<std::string> hostsSeen;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        const VlessStatic& server = *distinct[i];
        std::optional<std::string> proxy;
        if (const auto& fragment = server.fragmentParams()) {
            auto same = std::find_if(fragments.begin(), fragments.end(),
                                     [&](const auto& entry) { return entry.first == *fragment; });
            if (same == fragments.end()) {
                fragments.emplace_back(*fragment, "fragment-" + subjects[i]);
                same = std::prev(fragments.end());
            }
            proxy = same->second;
        }
        dialerProxies.push_back(std::move(proxy));
        if (!server.address().empty() && !isIpLiteral(server.address())) {
            std::string host = asciiLower(server.address());
            if (hostsSeen.insert(host).second) serverHosts.push_back(std::move(host));
        }
    }

    ordered_json dnsOut;
    dnsOut["protocol"] = "dns";
    dnsOut["tag"] = "dns-out";

    ordered_json doc;
    doc["keyID"] = key.id();
    doc["log"]["loglevel"] = "warning";
    doc["dns"] = dns(serverHosts);
    doc["inbounds"] = inbounds(apiPort, hopPort, hopAccount);
    doc["outbounds"] = nullptr;  // written one by one below
    doc["api"]["tag"] = "api";
    doc["api"]["services"] = strings({"RoutingService", "ObservatoryService"});
    doc["observatory"]["subjectSelector"] = tagArray(subjects);
    doc["observatory"]["probeURL"] = probeUrl;
    doc["observatory"]["probeInterval"] = "300s";
    doc["observatory"]["enableConcurrency"] = true;
    doc["routingSettings"]["enableStats"] = true;

    ordered_json balancer;
    balancer["tag"] = "auto-leastping";
    balancer["selector"] = tagArray(selector);
    balancer["strategy"]["type"] = "leastPing";
    doc["routing"]["domainStrategy"] = "IPIfNonMatch";
    doc["routing"]["balancers"] = ordered_json::array({std::move(balancer)});
    doc["routing"]["rules"] = routingRules();

    // Each outbound is written and freed in turn rather than held in one
    // tree: with a thousand servers that halves the build time.
    std::string text;
    text.reserve(2048 + 768 * subjects.size());
    text += '{';
    for (const auto& [name, value] : doc.items()) {
        if (text.size() > 1) text += ',';
        json_text::appendCompact(text, ordered_json(name));
        text += ':';
        if (name != "outbounds") {
            json_text::appendCompact(text, value);
            continue;
        }
        text += '[';
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            json_text::appendCompact(text, _buildVlessOutbound(*distinct[i], key.overrideSni(), dialerProxies[i]));
            text += ',';
        }
        for (const auto& [fragment, tag] : fragments) {
            json_text::appendCompact(text, freedomOutbound(fragment, tag));
            text += ',';
        }
        json_text::appendCompact(text, dnsOut);
        text += ']';
    }
    text += '}';
    return text;
}

ordered_json XrayConfigBuilder::_buildVlessOutbound(const VlessStatic& server, const std::string& overrideSni,
                                                     const std::optional<std::string>& dialerProxy) {
    ordered_json user = objectOf(3);
    user["id"] = server.uuid();
    user["flow"] = server.flow().value_or("");
    user["encryption"] = "none";
    ordered_json vnext = objectOf(3);
    vnext["address"] = server.address();
    vnext["port"] = server.port();
    vnext["users"] = ordered_json::array({std::move(user)});

    const bool hasSni = server.sni() && !server.sni()->empty();
    ordered_json stream = objectOf(5);
    stream["network"] = server.type();
    stream["security"] = server.security();
    if (server.security() == "reality") {
        ordered_json reality = objectOf(4);
        reality["fingerprint"] = server.fingerprint();
        // A traffic mask chosen for the key beats the server's own name.
        reality["serverName"] = !overrideSni.empty() ? overrideSni : hasSni ? *server.sni() : server.address();
        reality["publicKey"] = orNull(server.publicKey());
        reality["shortId"] = orNull(server.shortId());
        stream["realitySettings"] = std::move(reality);
    } else if (server.security() == "tls") {
        ordered_json tls = objectOf(4);
        tls["allowInsecure"] = false;
        tls["serverName"] = hasSni ? *server.sni() : server.address();
        tls["fingerprint"] = server.fingerprint();
        if (server.alpn()) {
            tls["alpn"] = ordered_json::array();
            for (const auto& protocol : *server.alpn()) tls["alpn"].push_back(protocol);
        }
        stream["tlsSettings"] = std::move(tls);
    }
    if (server.type() == "xhttp") {
        const auto& xhttp = server.xhttpParams();
        ordered_json settings = objectOf(6);
        settings["host"] = "";
        settings["mode"] = xhttp ? orNull(xhttp->mode()) : ordered_json(nullptr);
        settings["path"] = xhttp ? orNull(xhttp->path()) : ordered_json(nullptr);
        settings["scMaxConcurrentPosts"] = 10;
        settings["scMaxEachPostBytes"] = 1000000;
        settings["scMinPostsIntervalMs"] = 30;
        stream["xhttpSettings"] = std::move(settings);
    } else if (server.type() == "ws") {
        const auto& ws = server.wsParams();
        std::optional<std::string> host = ws ? ws->host() : std::nullopt;
        if (!host) host = server.sni();
        ordered_json settings = objectOf(2);
        settings["path"] = ws && ws->path() ? *ws->path() : "/";
        settings["headers"]["Host"] = orNull(host);
        stream["wsSettings"] = std::move(settings);
    }
    if (dialerProxy) stream["sockopt"]["dialerProxy"] = *dialerProxy;

    ordered_json outbound = objectOf(5);
    outbound["protocol"] = "vless";
    outbound["tag"] = server.tag();
    outbound["settings"]["vnext"] = ordered_json::array({std::move(vnext)});
    outbound["streamSettings"] = std::move(stream);
    if (server.muxConcurrency()) {
        outbound["mux"]["enabled"] = true;
        outbound["mux"]["concurrency"] = *server.muxConcurrency();
    }
    return outbound;
}

}  // namespace tovra
