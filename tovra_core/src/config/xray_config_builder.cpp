#include "config/xray_config_builder.h"

#include "config/json_text.h"
#include "entities/connection_engine_config.h"

#include <unordered_set>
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

ordered_json inbounds(int apiPort, int socksPort) {
    ordered_json socks;
    socks["listen"] = "127.0.0.1";
    socks["port"] = socksPort;
    socks["protocol"] = "socks";
    socks["settings"]["auth"] = "noauth";
    socks["settings"]["udp"] = true;
    socks["sniffing"]["enabled"] = true;
    socks["sniffing"]["destOverride"] = strings({"http", "tls", "quic"});
    socks["tag"] = "socks-in";

    ordered_json api;
    api["tag"] = "api-in";
    api["listen"] = "127.0.0.1";
    api["port"] = apiPort;
    api["protocol"] = "dokodemo-door";
    api["settings"]["address"] = "127.0.0.1";
    return ordered_json::array({std::move(socks), std::move(api)});
}

ordered_json routingRules() {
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
    main["inboundTag"] = strings({"socks-in"});
    main["balancerTag"] = "auto-leastping";
    return ordered_json::array({std::move(dnsByPort), std::move(dnsByProtocol), std::move(api), std::move(main)});
}

ordered_json tagArray(const std::vector<std::string>& tags) {
    ordered_json array = ordered_json::array();
    for (const auto& tag : tags) array.push_back(tag);
    return array;
}

}  // namespace

std::string XrayConfigBuilder::build(int apiPort, int socksPort, const VpnKey& key) {
    const auto& servers = key.vlessStatics();

    // The server pass: one outbound and subject per distinct tag (first
    // server wins), priority tags from every server including duplicates.
    bool priorityMode = false;
    for (const auto& server : servers) priorityMode = priorityMode || server.autoPriority().has_value();

    std::vector<const VlessStatic*> distinct;
    std::vector<std::string> subjects;
    std::vector<std::string> priorityTags;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> prioritised;
    for (const auto& server : servers) {
        std::string tag = server.tag();
        if (seen.insert(tag).second) {
            subjects.push_back(tag);
            distinct.push_back(&server);
        }
        if (priorityMode && server.autoPriority().value_or(0) >= 1 && prioritised.insert(tag).second) {
            priorityTags.push_back(tag);
        }
    }
    if (!priorityMode && !servers.empty()) priorityTags = {servers.front().tag()};
    const auto& selector = priorityTags.empty() ? subjects : priorityTags;

    ordered_json dnsOut;
    dnsOut["protocol"] = "dns";
    dnsOut["tag"] = "dns-out";

    ordered_json doc;
    doc["keyID"] = key.id();
    doc["log"]["loglevel"] = "warning";
    doc["dns"]["servers"] = ordered_json::array({dnsServer(kRemoteDnsAddress), dnsServer(kDirectDnsAddress)});
    doc["dns"]["queryStrategy"] = "UseIP";
    doc["inbounds"] = inbounds(apiPort, socksPort);
    doc["outbounds"] = nullptr;  // written one by one below
    doc["api"]["tag"] = "api";
    doc["api"]["services"] = strings({"RoutingService", "ObservatoryService"});
    doc["observatory"]["subjectSelector"] = tagArray(subjects);
    doc["observatory"]["probeURL"] = ConnectionEngineConfig::kDefaultProbeUrl;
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
    text.reserve(2048 + 704 * subjects.size());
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
        for (const VlessStatic* server : distinct) {
            json_text::appendCompact(text, _buildVlessOutbound(*server, key.overrideSni()));
            text += ',';
        }
        json_text::appendCompact(text, dnsOut);
        text += ']';
    }
    text += '}';
    return text;
}

ordered_json XrayConfigBuilder::_buildVlessOutbound(const VlessStatic& server, const std::string& overrideSni) {
    ordered_json user = objectOf(3);
    user["id"] = server.uuid();
    user["flow"] = server.flow().value_or("");
    user["encryption"] = "none";
    ordered_json vnext = objectOf(3);
    vnext["address"] = server.address();
    vnext["port"] = server.port();
    vnext["users"] = ordered_json::array({std::move(user)});

    const bool hasSni = server.sni() && !server.sni()->empty();
    ordered_json stream = objectOf(4);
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

    ordered_json outbound = objectOf(6);
    outbound["protocol"] = "vless";
    outbound["tag"] = server.tag();
    outbound["settings"]["vnext"] = ordered_json::array({std::move(vnext)});
    outbound["streamSettings"] = std::move(stream);
    if (server.muxConcurrency()) {
        outbound["mux"]["enabled"] = true;
        outbound["mux"]["concurrency"] = *server.muxConcurrency();
    }
    if (const auto& fragment = server.fragmentParams()) {
        outbound["fragment"]["packets"] = orNull(fragment->packets());
        outbound["fragment"]["length"] = orNull(fragment->length());
        outbound["fragment"]["interval"] = orNull(fragment->interval());
    }
    return outbound;
}

}  // namespace tovra
