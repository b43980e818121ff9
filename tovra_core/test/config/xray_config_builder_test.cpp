#include "config/xray_config_builder.h"

#include "config/golden_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using nlohmann::ordered_json;
using tovra::VlessStatic;
using tovra::VpnKey;
using tovra::XrayConfigBuilder;
using tovra::test::goldenText;

namespace {

VpnKey keyWith(std::string id, std::vector<VlessStatic> servers, std::string overrideSni = "") {
    VpnKey::Fields f;
    f.id = std::move(id);
    f.title = "Ключ";
    f.vlessStatics = std::move(servers);
    f.overrideSni = std::move(overrideSni);
    return VpnKey(std::move(f));
}

// Reality over tcp with every REALITY field set.
VlessStatic realityTcp(std::string title = "Нидерланды", std::optional<std::int64_t> priority = std::nullopt) {
    VlessStatic::Fields f;
    f.staticLink = "vless://11111111-1111-4111-8111-111111111111@nl1.example.com:443?pbk=PBK-A#" + title;
    f.title = std::move(title);
    f.address = "nl1.example.com";
    f.port = 443;
    f.uuid = "11111111-1111-4111-8111-111111111111";
    f.publicKey = "PBK-A";
    f.shortId = "ab12";
    f.sni = "www.microsoft.com";
    f.flow = "xtls-rprx-vision";
    f.autoPriority = priority;
    return VlessStatic(std::move(f));
}

// TLS over WebSocket with ALPN, multiplexing and fragments.
VlessStatic tlsWs() {
    VlessStatic::Fields f;
    f.staticLink = "vless://22222222-2222-4222-8222-222222222222@de1.example.com:8443?security=tls&type=ws#DE";
    f.title = "Германия";
    f.address = "de1.example.com";
    f.port = 8443;
    f.uuid = "22222222-2222-4222-8222-222222222222";
    f.sni = "cdn.example.net";
    f.security = "tls";
    f.alpn = std::vector<std::string>{"h2", "http/1.1"};
    f.fingerprint = "firefox";
    f.type = "ws";
    f.wsParams = tovra::WsParams({.path = "/ws", .host = "ws.example.net"});
    f.fragmentParams = tovra::FragmentParams({.packets = "tlshello", .length = "100-200", .interval = "10-20"});
    f.muxConcurrency = 8;
    return VlessStatic(std::move(f));
}

// Reality over xhttp without sni or short id; its stored xhttp host is never written.
VlessStatic realityXhttp() {
    VlessStatic::Fields f;
    f.staticLink = "vless://33333333-3333-4333-8333-333333333333@fi1.example.com:443?type=xhttp#FI";
    f.title = "Финляндия";
    f.address = "fi1.example.com";
    f.port = 443;
    f.uuid = "33333333-3333-4333-8333-333333333333";
    f.publicKey = "PBK-C";
    f.type = "xhttp";
    f.xhttpParams = tovra::XhttpParams({.mode = "auto", .path = "/x", .host = "ignored.example"});
    return VlessStatic(std::move(f));
}

VlessStatic plain(std::string address, std::string security, std::optional<std::string> sni,
                  std::optional<std::int64_t> priority) {
    VlessStatic::Fields f;
    f.staticLink = "vless://44444444-4444-4444-8444-444444444444@" + address + ":443";
    f.title = address;
    f.address = std::move(address);
    f.port = 443;
    f.uuid = "44444444-4444-4444-8444-444444444444";
    f.security = std::move(security);
    if (f.security == "reality") f.publicKey = "PBK-P";
    f.sni = std::move(sni);
    f.autoPriority = priority;
    return VlessStatic(std::move(f));
}

VlessStatic withNetwork(VlessStatic s, std::string security, std::string network) {
    return s.withSecurity(std::move(security)).withType(std::move(network));
}

ordered_json firstOutbound(const VpnKey& key) {
    return ordered_json::parse(XrayConfigBuilder::build(1, 2, key))["outbounds"][0];
}

std::vector<std::string> tagsOf(const std::vector<VlessStatic>& servers) {
    std::vector<std::string> tags;
    for (const auto& s : servers) tags.push_back(s.tag());
    return tags;
}

}  // namespace

TEST(XrayConfigBuilder, GoldenDocuments) {
    struct Case {
        const char* golden;
        int apiPort;
        int socksPort;
        VpnKey key;
    };
    const std::vector<Case> cases = {
        {"xray_two_servers.json", 13000, 13001, keyWith("key-1", {realityTcp(), tlsWs()})},
        // The copy has the same dial identity and priority 1: one outbound,
        // and the shared tag is the selector although the first has no
        // priority. It is not the key's first server, so the selector cannot
        // come from the no-priority rule.
        {"xray_duplicate_tags.json", 13010, 13011,
         keyWith("key-dup", {realityXhttp(), realityTcp("A"), realityTcp("A copy", 1)})},
        // Priorities 0, none and 2, the priority-2 server last; the override
        // names only the reality servers.
        {"xray_priorities.json", 13020, 13021,
         keyWith("key-prio",
                 {plain("p0.example.com", "reality", std::nullopt, 0),
                  plain("pn.example.com", "tls", std::nullopt, std::nullopt),
                  plain("p2.example.com", "reality", "sni-p2.example.com", 2)},
                 "mask.example.org")},
        {"xray_no_servers.json", 13030, 13031, keyWith("key-empty", {})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XrayConfigBuilder::build(c.apiPort, c.socksPort, c.key), goldenText(c.golden)) << c.golden;
    }
}

TEST(XrayConfigBuilder, SelectorFollowsPriorities) {
    const auto a = plain("a.example.com", "reality", std::nullopt, std::nullopt);
    const auto b = plain("b.example.com", "reality", std::nullopt, std::nullopt);
    const auto c = plain("c.example.com", "reality", std::nullopt, std::nullopt);
    using P = std::optional<std::int64_t>;
    struct Case {
        const char* name;
        std::vector<VlessStatic> servers;
        std::vector<std::string> selector;
    };
    const std::vector<Case> cases = {
        {"no priorities: the first server alone", {a, b, c}, {a.tag()}},
        {"only 0 and none: every distinct server",
         {a.withAutoPriority(P(0)), b, c.withAutoPriority(P(0))}, {a.tag(), b.tag(), c.tag()}},
        {"negative does not count", {a.withAutoPriority(P(-1)), b.withAutoPriority(P(3))}, {b.tag()}},
        {"every priority of 1 or more, in stored order, not by value",
         {a.withAutoPriority(P(2)), b, c.withAutoPriority(P(1))}, {a.tag(), c.tag()}},
        {"duplicate priorities give one entry",
         {a.withAutoPriority(P(1)), a.withTitle("again").withAutoPriority(P(2))}, {a.tag()}},
        {"a later duplicate's priority counts for the shared tag",
         {b, a, a.withTitle("again").withAutoPriority(P(1))}, {a.tag()}},
        {"no servers", {}, {}},
    };
    for (const auto& c : cases) {
        const auto doc = ordered_json::parse(XrayConfigBuilder::build(1, 2, keyWith("k", c.servers)));
        EXPECT_EQ(doc["routing"]["balancers"][0]["selector"].get<std::vector<std::string>>(), c.selector) << c.name;
    }
}

TEST(XrayConfigBuilder, DuplicateTagsGiveOneOutboundAndSubject) {
    const auto first = realityTcp("first");
    const auto copy = realityTcp("copy");
    const auto doc = ordered_json::parse(XrayConfigBuilder::build(1, 2, keyWith("k", {first, tlsWs(), copy})));
    EXPECT_EQ(doc["outbounds"].size(), 3u);  // two servers and DNS
    EXPECT_EQ(doc["observatory"]["subjectSelector"].get<std::vector<std::string>>(), tagsOf({first, tlsWs()}));
}

TEST(XrayConfigBuilder, StreamSettingsShapeBySecurityAndNetwork) {
    // Every security x network pair; a server carries both parameter records so
    // that only the comparisons decide what is written.
    auto server = realityTcp()
                      .withXhttpParams(tovra::XhttpParams({.mode = "packet-up", .path = "/xp", .host = "xh.example"}))
                      .withWsParams(tovra::WsParams({.path = std::nullopt, .host = std::nullopt}))
                      .withAlpn(std::nullopt);
    const std::string reality =
        R"("realitySettings":{"fingerprint":"chrome","serverName":"www.microsoft.com","publicKey":"PBK-A","shortId":"ab12"})";
    const std::string tls =
        R"("tlsSettings":{"allowInsecure":false,"serverName":"www.microsoft.com","fingerprint":"chrome"})";
    const std::string xhttp =
        R"("xhttpSettings":{"host":"","mode":"packet-up","path":"/xp","scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30})";
    const std::string ws = R"("wsSettings":{"path":"/","headers":{"Host":"www.microsoft.com"}})";
    struct Case {
        const char* security;
        const char* network;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"reality", "xhttp", R"({"network":"xhttp","security":"reality",)" + reality + "," + xhttp + "}"},
        {"reality", "ws", R"({"network":"ws","security":"reality",)" + reality + "," + ws + "}"},
        {"reality", "tcp", R"({"network":"tcp","security":"reality",)" + reality + "}"},
        {"tls", "xhttp", R"({"network":"xhttp","security":"tls",)" + tls + "," + xhttp + "}"},
        {"tls", "ws", R"({"network":"ws","security":"tls",)" + tls + "," + ws + "}"},
        {"tls", "grpc", R"({"network":"grpc","security":"tls",)" + tls + "}"},
        {"none", "xhttp", R"({"network":"xhttp","security":"none",)" + xhttp + "}"},
        {"none", "ws", R"({"network":"ws","security":"none",)" + ws + "}"},
        {"none", "tcp", R"({"network":"tcp","security":"none"})"},
        // The comparisons are case-sensitive.
        {"TLS", "WS", R"({"network":"WS","security":"TLS"})"},
    };
    for (const auto& c : cases) {
        const auto outbound = firstOutbound(keyWith("k", {withNetwork(server, c.security, c.network)}));
        EXPECT_EQ(outbound["streamSettings"].dump(), c.expected) << c.security << " x " << c.network;
    }
}

TEST(XrayConfigBuilder, ServerNamePrecedence) {
    struct Case {
        const char* name;
        const char* security;
        std::optional<std::string> sni;
        std::string overrideSni;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"reality: override beats sni", "reality", "own.example", "mask.example", "mask.example"},
        {"reality: sni without override", "reality", "own.example", "", "own.example"},
        {"reality: empty sni falls back to address", "reality", "", "", "host.example"},
        {"reality: no sni falls back to address", "reality", std::nullopt, "", "host.example"},
        {"tls: override is ignored", "tls", "own.example", "mask.example", "own.example"},
        {"tls: address without sni, override ignored", "tls", std::nullopt, "mask.example", "host.example"},
    };
    for (const auto& c : cases) {
        const auto server = plain("host.example", c.security, c.sni, std::nullopt);
        const auto stream = firstOutbound(keyWith("k", {server}, c.overrideSni))["streamSettings"];
        const char* member = std::string(c.security) == "tls" ? "tlsSettings" : "realitySettings";
        EXPECT_EQ(stream[member]["serverName"], c.expected) << c.name;
    }
}

TEST(XrayConfigBuilder, WebSocketAndXhttpDefaults) {
    // ws without parameters and without sni: path "/" and Host null.
    auto ws = plain("ws.example", "none", std::nullopt, std::nullopt).withType("ws");
    EXPECT_EQ(firstOutbound(keyWith("k", {ws}))["streamSettings"]["wsSettings"].dump(),
              R"({"path":"/","headers":{"Host":null}})");
    // The WebSocket host beats sni; sni stands in when there is no host.
    auto wsHost = ws.withSni(std::string("sni.example")).withWsParams(tovra::WsParams({.path = "/p", .host = "h.example"}));
    EXPECT_EQ(firstOutbound(keyWith("k", {wsHost}))["streamSettings"]["wsSettings"].dump(),
              R"({"path":"/p","headers":{"Host":"h.example"}})");
    // xhttp without parameters: mode and path null, host always empty.
    auto xhttp = plain("x.example", "none", std::nullopt, std::nullopt).withType("xhttp");
    EXPECT_EQ(firstOutbound(keyWith("k", {xhttp}))["streamSettings"]["xhttpSettings"].dump(),
              R"({"host":"","mode":null,"path":null,"scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30})");
    // An empty stored ALPN list is written as an empty array.
    auto tls = plain("t.example", "tls", std::nullopt, std::nullopt).withAlpn(std::vector<std::string>{});
    EXPECT_EQ(firstOutbound(keyWith("k", {tls}))["streamSettings"]["tlsSettings"]["alpn"], ordered_json::array());
}

TEST(XrayConfigBuilder, OutsideValuesCannotChangeTheDocument) {
    const std::vector<std::string> nasty = {
        R"(a"b)", R"(back\slash)", "line\nfeed", "sep\u2028arator", "Москва-東京-🌍",
        R"(","tag":"evil"},{"protocol":"freedom)",
    };
    for (const auto& value : nasty) {
        auto server = tlsWs()
                          .withAddress(value)
                          .withUuid(value)
                          .withFlow(value)
                          .withSni(value)
                          .withFingerprint(value)
                          .withAlpn(std::vector<std::string>{value})
                          .withWsParams(tovra::WsParams({.path = value, .host = value}))
                          .withFragmentParams(tovra::FragmentParams({.packets = value, .length = value, .interval = value}));
        auto reality = realityTcp().withPublicKey(value).withShortId(value);
        const std::string text = XrayConfigBuilder::build(1, 2, keyWith(value, {server, reality}, value));
        ordered_json doc;
        ASSERT_NO_THROW(doc = ordered_json::parse(text)) << text;
        EXPECT_EQ(doc.size(), 9u);
        EXPECT_EQ(doc["keyID"], value);
        ASSERT_EQ(doc["outbounds"].size(), 3u);
        const auto& out = doc["outbounds"][0];
        EXPECT_EQ(out.size(), 6u);
        EXPECT_EQ(out["settings"]["vnext"][0]["address"], value);
        EXPECT_EQ(out["settings"]["vnext"][0]["users"][0]["id"], value);
        EXPECT_EQ(out["settings"]["vnext"][0]["users"][0]["flow"], value);
        EXPECT_EQ(out["streamSettings"]["tlsSettings"]["serverName"], value);
        EXPECT_EQ(out["streamSettings"]["tlsSettings"]["fingerprint"], value);
        EXPECT_EQ(out["streamSettings"]["tlsSettings"]["alpn"][0], value);
        EXPECT_EQ(out["streamSettings"]["wsSettings"]["path"], value);
        EXPECT_EQ(out["streamSettings"]["wsSettings"]["headers"]["Host"], value);
        EXPECT_EQ(out["fragment"]["interval"], value);
        const auto& realitySettings = doc["outbounds"][1]["streamSettings"]["realitySettings"];
        EXPECT_EQ(realitySettings["serverName"], value);  // the override
        EXPECT_EQ(realitySettings["publicKey"], value);
        EXPECT_EQ(realitySettings["shortId"], value);
        EXPECT_EQ(doc["outbounds"][2]["protocol"], "dns");
        EXPECT_EQ(doc["routing"]["rules"].size(), 4u);
        EXPECT_EQ(text.find('\n'), std::string::npos);  // stays one line
    }
}

TEST(XrayConfigBuilder, EscapesAsStandardCompactJson) {
    // The exact escapes: quote and backslash, short forms for the common
    // control characters, \u00XX for the rest; U+2028, non-ASCII and "/" raw.
    struct Case {
        std::string value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {R"(a"b)", R"("a\"b")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
        {"sep\u2028/Тест\x7f", "\"sep\u2028/Тест\x7f\""},
    };
    for (const auto& c : cases) {
        const std::string text = XrayConfigBuilder::build(1, 2, keyWith(c.value, {}));
        EXPECT_EQ(text.substr(0, text.find(",\"log\"")), "{\"keyID\":" + c.written) << c.written;
    }
}

TEST(XrayConfigBuilder, InvalidUtf8IsReplacedNotFatal) {
    const std::string broken = "bad\xff\xfe" "byte\xc3";
    auto server = realityTcp().withAddress(broken).withSni(broken);
    std::string text;
    ASSERT_NO_THROW(text = XrayConfigBuilder::build(1, 2, keyWith(broken, {server})));
    const auto doc = ordered_json::parse(text);
    EXPECT_EQ(doc["keyID"], "bad\uFFFD\uFFFDbyte\uFFFD");
    EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["address"], "bad\uFFFD\uFFFDbyte\uFFFD");
}

TEST(XrayConfigBuilder, NumbersStayNumbers) {
    const auto doc = ordered_json::parse(XrayConfigBuilder::build(13000, 13001, keyWith("k", {tlsWs()})));
    EXPECT_TRUE(doc["dns"]["servers"][0]["port"].is_number_integer());
    EXPECT_TRUE(doc["dns"]["servers"][1]["port"].is_number_integer());
    EXPECT_TRUE(doc["routing"]["rules"][0]["port"].is_number_integer());
    EXPECT_TRUE(doc["inbounds"][0]["port"].is_number_integer());
    EXPECT_TRUE(doc["outbounds"][0]["mux"]["concurrency"].is_number_integer());
}
