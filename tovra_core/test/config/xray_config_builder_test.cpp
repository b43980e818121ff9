/*
 * Checks the Xray configuration text made from two local ports, a hop account, a key with its
 * servers and a probe URL, and the choice of servers that Xray accepts. Small factories make
 * servers of known shape, and the tests change one property at a time through the with-methods,
 * which return changed copies. A server that Xray would refuse is left out with one warning, and
 * the outbounds, observatory, balancer and DNS list must then be built from the rest. If none
 * remains, the build throws. Servers are told apart by their tag, which does not depend on the
 * title.
 */
#include "config/xray_config_builder.h"

#include "config/golden_text.h"
#include "config/sing_box_config_builder.h"
#include "config/xray_acceptance.h"
#include "entities/vpn_exception.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::ordered_json;
using tovra::VlessStatic;
using tovra::VpnKey;
using tovra::XrayConfigBuilder;
using tovra::test::goldenText;

namespace {

const std::string kProbeUrl = "http://connectivity.example/generate_204";
// In the canonical lower-case form, since the builder throws on any other before it makes a
// document.
const tovra::HopAccount kXrayHop{"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69"};

// The text and the warnings of one build.
struct Built {
    std::string text;
    std::vector<std::string> warnings;
};

// The callback appends to a local vector, so the warnings come back in the order in which the
// builder gave them, together with the text of the same build.
Built buildWithWarnings(int apiPort, int hopPort, const VpnKey& key, const std::string& probeUrl = kProbeUrl) {
    Built built;
    built.text = XrayConfigBuilder::build(apiPort, hopPort, kXrayHop, key, probeUrl,
                                          [&](const std::string& message) { built.warnings.push_back(message); });
    return built;
}

// Drops the warnings, for tests that look at the document alone. A test that expects no server to
// be left out should take buildWithWarnings and check its list.
std::string build(int apiPort, int hopPort, const VpnKey& key) { return buildWithWarnings(apiPort, hopPort, key).text; }

// Realistic REALITY keys: unpadded base64url of 32 bytes.
const std::string kKeyA = "HQNqUIzpSollmEn03PvViK9tYk3zz1MkgRwJtrKOpW8";
// Each key has 43 characters: 43 times 6 is 258 bits, which holds 32 bytes and two spare bits.
// This one contains a dash and the next an underscore, the two characters in which base64url
// differs from the standard alphabet.
const std::string kKeyC = "p-2ZjP4026G3iMbYOe2R7gwc4SWa53-ggmOQBPf9mmo";
const std::string kKeyP = "Y1vQaJy3ezw0BmBLZlFlPlhwWUuGx7V_VmLws2qQNk8";

// An empty override stands for none, so the servers' own names are then used.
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
    // Security and transport stay at the defaults of the fields, which the tests take to be
    // REALITY over tcp. The title goes into the link as well, so two calls with different titles
    // give servers that differ in both and still share one tag.
    VlessStatic::Fields f;
    f.staticLink = "vless://11111111-1111-4111-8111-111111111111@nl1.example.com:443?pbk=" + kKeyA + "#" + title;
    f.title = std::move(title);
    f.address = "nl1.example.com";
    f.port = 443;
    f.uuid = "11111111-1111-4111-8111-111111111111";
    f.publicKey = kKeyA;
    f.shortId = "ab12";
    f.sni = "www.microsoft.com";
    f.flow = "xtls-rprx-vision";
    f.autoPriority = priority;
    return VlessStatic(std::move(f));
}

// TLS over WebSocket with ALPN, multiplexing and fragments.
VlessStatic tlsWs() {
    // Carries the optional settings that the REALITY server lacks. Its fragment setting makes the
    // builder add a freedom outbound, so a document with this server has one outbound more than
    // its servers and DNS account for.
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
    // Has no flow, unlike the tcp server: Vision over xhttp would get the server left out.
    VlessStatic::Fields f;
    f.staticLink = "vless://33333333-3333-4333-8333-333333333333@fi1.example.com:443?type=xhttp#FI";
    f.title = "Финляндия";
    f.address = "fi1.example.com";
    f.port = 443;
    f.uuid = "33333333-3333-4333-8333-333333333333";
    f.publicKey = kKeyC;
    f.type = "xhttp";
    f.xhttpParams = tovra::XhttpParams({.mode = "auto", .path = "/x", .host = "ignored.example"});
    return VlessStatic(std::move(f));
}

VlessStatic plain(std::string address, std::string security, std::optional<std::string> sni,
                  std::optional<std::int64_t> priority) {
    VlessStatic::Fields f;
    f.staticLink = "vless://44444444-4444-4444-8444-444444444444@" + address + ":443";
    f.title = address;
    // Moved last: the link and the title above still need the address.
    f.address = std::move(address);
    f.port = 443;
    f.uuid = "44444444-4444-4444-8444-444444444444";
    f.security = std::move(security);
    // A REALITY server without a public key is left out, so the key is set for that security. The
    // test is on the field because the parameter has just been moved from.
    if (f.security == "reality") f.publicKey = kKeyP;
    f.sni = std::move(sni);
    f.autoPriority = priority;
    return VlessStatic(std::move(f));
}

// REALITY over tcp to an IPv4 address, with a 16-digit short id.
VlessStatic ipServer() {
    VlessStatic::Fields f;
    f.staticLink = "vless://55555555-5555-4555-8555-555555555555@203.0.113.7:2053?pbk=" + kKeyC + "#IP";
    f.title = "IP";
    f.address = "203.0.113.7";
    f.port = 2053;
    f.uuid = "55555555-5555-4555-8555-555555555555";
    f.publicKey = kKeyC;
    f.shortId = "c027204aaf7e3689";
    f.sni = "www.example.org";
    f.autoPriority = 1;
    return VlessStatic(std::move(f));
}

// What the link parser reads from "security=none&type=ws": any security but
// "tls" becomes REALITY, here without a key.
VlessStatic noneOverWs() {
    // Security is not set, so it stays REALITY, and there is no public key. Two things are wrong
    // with this server, and the transport is the one the warning is expected to name.
    VlessStatic::Fields f;
    f.staticLink = "vless://66666666-6666-4666-8666-666666666666@ws1.example.com:80?security=none&type=ws&path=%2Fws#WS";
    f.title = "WS";
    f.address = "ws1.example.com";
    f.port = 80;
    f.uuid = "66666666-6666-4666-8666-666666666666";
    f.type = "ws";
    f.wsParams = tovra::WsParams({.path = "/ws", .host = std::nullopt});
    return VlessStatic(std::move(f));
}

VlessStatic withNetwork(VlessStatic s, std::string security, std::string network) {
    return s.withSecurity(std::move(security)).withType(std::move(network));
}

// Gives the outbound of the first server that was accepted, which is the second server when the
// first is left out. The ports 1 and 2 are mere fillers. The result is a copy, because the parsed
// document ends with the statement.
ordered_json firstOutbound(const VpnKey& key) {
    return ordered_json::parse(build(1, 2, key))["outbounds"][0];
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
        int hopPort;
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
        // Two servers share one fragment setting, a third has its own; all
        // three in the selector, none of the freedom outbounds.
        {"xray_fragments.json", 13040, 13041,
         keyWith("key-frag", {tlsWs().withAutoPriority(std::int64_t(1)),
                              realityTcp("NL", 1).withFragmentParams(tlsWs().fragmentParams()),
                              ipServer().withFragmentParams(tovra::FragmentParams(
                                  {.packets = "1-3", .length = "40-60", .interval = "0"}))})},
        // The middle server is what the link parser makes of
        // "security=none&type=ws": REALITY over WebSocket, which Xray refuses.
        {"xray_refused_server.json", 13050, 13051, keyWith("key-mixed", {realityTcp(), noneOverWs(), realityXhttp()})},
    };
    for (const auto& c : cases) {
        // The text is compared as a whole, so the order of members counts. The API and hop ports
        // differ in each case, which shows them up if they are swapped. Warnings are not looked at
        // here, so for the key with a refused server this checks just the file.
        EXPECT_EQ(build(c.apiPort, c.hopPort, c.key), goldenText(c.golden)) << c.golden;
    }
}

TEST(XrayConfigBuilder, SelectorFollowsPriorities) {
    // The addresses differ, so the three servers have three tags, and none has a priority until a
    // case sets it.
    const auto a = plain("a.example.com", "reality", std::nullopt, std::nullopt);
    const auto b = plain("b.example.com", "reality", std::nullopt, std::nullopt);
    const auto c = plain("c.example.com", "reality", std::nullopt, std::nullopt);
    using P = std::optional<std::int64_t>;
    struct Case {
        const char* name;
        std::vector<VlessStatic> servers;
        std::vector<std::string> selector;
    };
    // With no priority set, the first server stands alone; with zeros and nothing higher, each
    // distinct server is listed; otherwise the ones of 1 or more are. Priorities 2, none and 1 on
    // a, b and c give a and c, in stored order and not sorted. The priority belongs to the tag, so
    // in the last row a plain first copy of a is chosen through the second.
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
    };
    for (const auto& c : cases) {
        const auto doc = ordered_json::parse(build(1, 2, keyWith("k", c.servers)));
        EXPECT_EQ(doc["routing"]["balancers"][0]["selector"].get<std::vector<std::string>>(), c.selector) << c.name;
    }
}

TEST(XrayConfigBuilder, DuplicateTagsGiveOneOutboundAndSubject) {
    const auto first = realityTcp("first");
    const auto copy = realityTcp("copy");
    const auto doc = ordered_json::parse(build(1, 2, keyWith("k", {first, tlsWs(), copy})));
    EXPECT_EQ(doc["outbounds"].size(), 4u);  // two servers, the fragmenting freedom outbound and DNS
    // Distinct tags in the order in which they first appear: the third server has the tag of the
    // first and adds nothing.
    EXPECT_EQ(doc["observatory"]["subjectSelector"].get<std::vector<std::string>>(), tagsOf({first, tlsWs()}));
}

TEST(XrayConfigBuilder, StreamSettingsShapeBySecurityAndNetwork) {
    // Every security x network pair; a server carries both parameter records so
    // that only the comparisons decide what is written. Without Vision, which
    // Xray runs over RAW alone.
    auto server = realityTcp()
                      .withFlow(std::nullopt)
                      .withXhttpParams(tovra::XhttpParams({.mode = "packet-up", .path = "/xp", .host = "xh.example"}))
                      .withWsParams(tovra::WsParams({.path = std::nullopt, .host = std::nullopt}))
                      .withAlpn(std::nullopt);
    // The expected pieces are put together as text, so the order of members matters, and it is not
    // the same in both: the fingerprint comes first here and last under TLS. The server sets no
    // fingerprint, so chrome is the default.
    const std::string reality =
        R"("realitySettings":{"fingerprint":"chrome","serverName":"www.microsoft.com","publicKey":")" + kKeyA + R"(","shortId":"ab12"})";
    // There is no alpn member, because the server's list was removed; an empty list would be
    // written.
    const std::string tls =
        R"("tlsSettings":{"allowInsecure":false,"serverName":"www.microsoft.com","fingerprint":"chrome"})";
    // The host is empty although the server has one stored: it is not carried over, while the mode
    // and the path are.
    const std::string xhttp =
        R"("xhttpSettings":{"host":"","mode":"packet-up","path":"/xp","scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30})";
    // Both values are fallbacks. The server has WebSocket parameters with neither path nor host,
    // so the path becomes a slash and the host is taken from its sni.
    const std::string ws = R"("wsSettings":{"path":"/","headers":{"Host":"www.microsoft.com"}})";
    struct Case {
        const char* security;
        const char* network;
        // Empty marks a pair for which the server is expected to be left out.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"reality", "xhttp", R"({"network":"xhttp","security":"reality",)" + reality + "," + xhttp + "}"},
        // Xray does not carry REALITY over WebSocket: the server is left out.
        {"reality", "ws", ""},
        {"reality", "tcp", R"({"network":"tcp","security":"reality",)" + reality + "}"},
        {"reality", "grpc", R"({"network":"grpc","security":"reality",)" + reality + "}"},
        {"tls", "xhttp", R"({"network":"xhttp","security":"tls",)" + tls + "," + xhttp + "}"},
        {"tls", "ws", R"({"network":"ws","security":"tls",)" + tls + "," + ws + "}"},
        {"tls", "grpc", R"({"network":"grpc","security":"tls",)" + tls + "}"},
        {"none", "xhttp", R"({"network":"xhttp","security":"none",)" + xhttp + "}"},
        {"none", "ws", R"({"network":"ws","security":"none",)" + ws + "}"},
        {"none", "tcp", R"({"network":"tcp","security":"none"})"},
        // The comparisons are case-sensitive.
        {"TLS", "WS", R"({"network":"WS","security":"TLS"})"},
    };
    // A second server keeps a file possible when the first is left out.
    const auto other = plain("other.example.com", "reality", std::nullopt, std::nullopt);
    // Security and transport each add their own block and do not depend on the other, except where
    // Xray refuses the pair. For grpc and tcp no block is written, whatever parameters the server
    // carries.
    for (const auto& c : cases) {
        const auto outbound = firstOutbound(keyWith("k", {withNetwork(server, c.security, c.network), other}));
        if (c.expected.empty()) {
            // The first outbound belongs to the second server, which shows that the tested one is
            // gone.
            EXPECT_EQ(outbound["tag"], other.tag()) << c.security << " x " << c.network;
            continue;
        }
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
    // Under REALITY the key's override comes first, then a sni that is not empty, then the
    // address. Under TLS the override plays no part: with mask.example set and no sni, the name is
    // host.example.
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
        // The document is const, so the member asked for has to be the one written for this
        // security; reading an absent one is undefined.
        const char* member = std::string(c.security) == "tls" ? "tlsSettings" : "realitySettings";
        EXPECT_EQ(stream[member]["serverName"], c.expected) << c.name;
    }
}

TEST(XrayConfigBuilder, WebSocketAndXhttpDefaults) {
    // ws without parameters and without sni: path "/" and Host null.
    auto ws = plain("ws.example", "none", std::nullopt, std::nullopt).withType("ws");
    // Here the address does not stand in for the missing name, unlike for serverName: the host is
    // written as JSON null.
    EXPECT_EQ(firstOutbound(keyWith("k", {ws}))["streamSettings"]["wsSettings"].dump(),
              R"({"path":"/","headers":{"Host":null}})");
    // The WebSocket host beats sni; sni stands in when there is no host.
    auto wsHost = ws.withSni(std::string("sni.example")).withWsParams(tovra::WsParams({.path = "/p", .host = "h.example"}));
    EXPECT_EQ(firstOutbound(keyWith("k", {wsHost}))["streamSettings"]["wsSettings"].dump(),
              R"({"path":"/p","headers":{"Host":"h.example"}})");
    // xhttp without parameters: mode and path null, host always empty.
    auto xhttp = plain("x.example", "none", std::nullopt, std::nullopt).withType("xhttp");
    // The absent path is null here, while WebSocket gets a slash. The two transports have separate
    // defaults and should not be folded into one.
    EXPECT_EQ(firstOutbound(keyWith("k", {xhttp}))["streamSettings"]["xhttpSettings"].dump(),
              R"({"host":"","mode":null,"path":null,"scMaxConcurrentPosts":10,"scMaxEachPostBytes":1000000,"scMinPostsIntervalMs":30})");
    // An empty stored ALPN list is written as an empty array.
    auto tls = plain("t.example", "tls", std::nullopt, std::nullopt).withAlpn(std::vector<std::string>{});
    // An empty list and no list are different: without one the member is not written at all.
    EXPECT_EQ(firstOutbound(keyWith("k", {tls}))["streamSettings"]["tlsSettings"]["alpn"], ordered_json::array());
}

TEST(XrayConfigBuilder, OutsideValuesCannotChangeTheDocument) {
    // The last value, pasted in unescaped, would end its string, give the object a second tag and
    // open a freedom outbound. The others try characters that JSON must escape or pass on
    // unchanged.
    const std::vector<std::string> nasty = {
        R"(a"b)", R"(back\slash)", "line\nfeed", "sep\u2028arator", "Москва-東京-🌍",
        R"(","tag":"evil"},{"protocol":"freedom)",
    };
    for (const auto& value : nasty) {
        // Text that Xray takes as it is. Xray turns any id of up to 30 bytes
        // into a UUID of its own; the longer one stays a real UUID here.
        auto server = tlsWs()
                          .withAddress(value)
                          .withSni(value)
                          .withAlpn(std::vector<std::string>{value})
                          .withWsParams(tovra::WsParams({.path = value, .host = value}));
        // The length is counted in bytes. The Cyrillic, Japanese and emoji text has 24 and can
        // serve as an id; the injection text has 36 and is no UUID, so with it the server would be
        // left out.
        if (value.size() <= 30) server = server.withUuid(value);
        // The value is also the key's id and its sni override, so it reaches the document outside
        // the servers too.
        const Built built = buildWithWarnings(1, 2, keyWith(value, {server, realityTcp()}, value));
        const std::string& text = built.text;
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(built.warnings.empty()) << built.warnings.front();
        ordered_json doc;
        ASSERT_NO_THROW(doc = ordered_json::parse(text)) << text;
        EXPECT_EQ(doc.size(), 9u);
        EXPECT_EQ(doc["keyID"], value);
        ASSERT_EQ(doc["outbounds"].size(), 4u);  // two servers, the fragmenting freedom outbound, DNS
        const auto& out = doc["outbounds"][0];
        // Counts the members of the outbound itself, since a broken string could add one at this
        // level while the top-level count stays the same.
        EXPECT_EQ(out.size(), 5u);
        EXPECT_EQ(out["settings"]["vnext"][0]["address"], value);
        if (value.size() <= 30) {
            EXPECT_EQ(out["settings"]["vnext"][0]["users"][0]["id"], value);
        }
        EXPECT_EQ(out["streamSettings"]["tlsSettings"]["serverName"], value);
        EXPECT_EQ(out["streamSettings"]["tlsSettings"]["alpn"][0], value);
        EXPECT_EQ(out["streamSettings"]["wsSettings"]["path"], value);
        EXPECT_EQ(out["streamSettings"]["wsSettings"]["headers"]["Host"], value);
        // The fragmenting server dials through the freedom outbound, which follows the two servers
        // and so has index 2.
        EXPECT_EQ(out["streamSettings"]["sockopt"]["dialerProxy"], doc["outbounds"][2]["tag"]);
        const auto& realitySettings = doc["outbounds"][1]["streamSettings"]["realitySettings"];
        // This server has a sni of its own, so the value can have come from nowhere else.
        EXPECT_EQ(realitySettings["serverName"], value);  // the override
        EXPECT_EQ(doc["outbounds"][2]["protocol"], "freedom");
        EXPECT_EQ(doc["outbounds"][3]["protocol"], "dns");
        EXPECT_EQ(doc["routing"]["rules"].size(), 5u);
        EXPECT_EQ(text.find('\n'), std::string::npos);  // stays one line

        // Values that Xray checks: the server is left out, and the warning
        // does not repeat the value. A usable server keeps the file possible.
        const tovra::FragmentParams fragment({.packets = value, .length = value, .interval = value});
        // Each variant spoils one checked field. The id gets 31 more letters, so that even the
        // three-byte value is over the 30-byte limit; as x is no hex digit, the result cannot pass
        // for a UUID.
        for (const auto& checked :
             {tlsWs().withUuid(value + std::string(31, 'x')), tlsWs().withFlow(value), tlsWs().withFingerprint(value),
              tlsWs().withFragmentParams(fragment), realityTcp().withPublicKey(value),
              realityTcp().withShortId(value)}) {
            const Built refused = buildWithWarnings(1, 2, keyWith(value, {checked, realityTcp()}, value));
            ordered_json refusedDoc;
            ASSERT_NO_THROW(refusedDoc = ordered_json::parse(refused.text)) << refused.text;
            EXPECT_EQ(refusedDoc.size(), 9u);
            // The accepted server and DNS. The freedom outbound that the left-out server would
            // have used is not written either.
            ASSERT_EQ(refusedDoc["outbounds"].size(), 2u) << refused.text;
            EXPECT_EQ(refusedDoc["outbounds"][0]["tag"], realityTcp().tag());
            ASSERT_EQ(refused.warnings.size(), 1u);
            // The warning describes the kind of fault and does not quote the text, which comes
            // from outside and could break up a log line.
            EXPECT_EQ(refused.warnings[0].find(value), std::string::npos) << refused.warnings[0];
        }
    }
}

TEST(XrayConfigBuilder, EscapesAsStandardCompactJson) {
    // The exact escapes: quote and backslash, short forms for the common
    // control characters, \u00XX for the rest; U+2028, non-ASCII and "/" raw.
    struct Case {
        std::string value;
        std::string written;
    };
    // The length is passed with the fourth value because the literal holds a zero byte and would
    // otherwise end after three characters. Its six bytes are n, u, l, zero, x and 0x1F. DEL is
    // not escaped, as JSON requires that only below 0x20.
    const std::vector<Case> cases = {
        {R"(a"b)", R"("a\"b")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
        {"sep\u2028/Тест\x7f", "\"sep\u2028/Тест\x7f\""},
    };
    for (const auto& c : cases) {
        const std::string text = build(1, 2, keyWith(c.value, {realityTcp()}));
        // The key id is the first member and log the second, so the text before log is the written
        // id and nothing else. Searching the raw text matters here: a parser would undo the
        // escapes and hide which form was used.
        EXPECT_EQ(text.substr(0, text.find(",\"log\"")), "{\"keyID\":" + c.written) << c.written;
    }
}

TEST(XrayConfigBuilder, InvalidUtf8IsReplacedNotFatal) {
    // Written as two literals because a hex escape takes all the hex digits that follow, and the b
    // of byte would become part of it. Three bytes are broken, so three U+FFFD are expected.
    const std::string broken = "bad\xff\xfe" "byte\xc3";
    // The sni is broken as well: it is written in another place than the address and must not make
    // the build fail.
    auto server = realityTcp().withAddress(broken).withSni(broken);
    std::string text;
    ASSERT_NO_THROW(text = build(1, 2, keyWith(broken, {server})));
    const auto doc = ordered_json::parse(text);
    EXPECT_EQ(doc["keyID"], "bad\uFFFD\uFFFDbyte\uFFFD");
    EXPECT_EQ(doc["outbounds"][0]["settings"]["vnext"][0]["address"], "bad\uFFFD\uFFFDbyte\uFFFD");
}

// sing-box's traffic comes in by one VLESS inbound that takes only the
// run's id; Xray listens for no datagram at all (a SOCKS inbound with UDP
// takes them from any local port once someone signed in).
TEST(XrayConfigBuilder, TheHopInboundTakesOnlyTheRunsIdAndNoBareDatagram) {
    const auto doc = ordered_json::parse(build(13000, 13001, keyWith("k", {realityTcp(), tlsWs()})));
    // The hop comes first and the API second. Other checks here rely on these positions.
    ASSERT_EQ(doc["inbounds"].size(), 2u);
    const auto& hop = doc["inbounds"][0];
    EXPECT_EQ(hop["tag"], XrayConfigBuilder::kHopInboundTag);
    EXPECT_EQ(hop["protocol"], "vless");
    EXPECT_EQ(hop["listen"], "127.0.0.1");
    // The second port of the build call; the first one, 13000, is for the API. sing-box must be
    // given the same hop port, or the two programs do not meet.
    EXPECT_EQ(hop["port"], 13001);
    // Compared as a whole text, so a second client, or a further member beside the id, would fail
    // the test.
    EXPECT_EQ(hop["settings"].dump(),
              R"({"clients":[{"id":"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69"}],"decryption":"none"})");
    EXPECT_FALSE(hop.contains("streamSettings")) << "plain TCP on loopback";
    // The API inbound: dokodemo-door without "network" listens for TCP alone.
    const auto& api = doc["inbounds"][1];
    EXPECT_EQ(api["tag"], "api-in");
    EXPECT_EQ(api["protocol"], "dokodemo-door");
    EXPECT_FALSE(api["settings"].contains("network"));
    // Everything from the hop goes through the balancer.
    const auto& main = doc["routing"]["rules"].back();
    // It stands last because Xray takes the first rule that matches: the more specific rules have
    // to come before this one, which takes the rest.
    EXPECT_EQ(main["ruleTag"], "mainrule");
    EXPECT_EQ(main["inboundTag"], ordered_json::array({XrayConfigBuilder::kHopInboundTag}));
    EXPECT_EQ(main["balancerTag"], "auto-leastping");
}

// Both cores read the id as a UUID but part ways on other forms (sing-box
// takes braces, Xray refuses them), and they print it in the canonical
// lower-case form the log redaction looks for: only that form is taken.
TEST(XrayConfigBuilder, BothEndsOfTheHopTakeOnlyACanonicalId) {
    struct Case {
        std::string id;
        bool usable;
    };
    // Accepted are 36 characters of lower-case hex with dashes after 8, 12, 16 and 20 digits. The
    // refused rows break one part each, among them capitals, braces, missing dashes, 35 and 37
    // characters, an underscore for a dash and a letter beyond f.
    const std::vector<Case> cases = {
        {kXrayHop.id, true},
        {"00000000-0000-4000-8000-000000000000", true},
        {"", false},
        {"socks-user-for-tests", false},
        {"5F0C2A4E-8B1D-4C3E-9A7F-1E2D3C4B5A69", false},
        {"{5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69}", false},
        {"5f0c2a4e8b1d4c3e9a7f1e2d3c4b5a69", false},
        {"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a6", false},
        {"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69a", false},
        {"5f0c2a4e-8b1d-4c3e-9a7f_1e2d3c4b5a69", false},
        {"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a6g", false},
    };
    // The one server is acceptable, so a throw below can come only from the account.
    const VpnKey key = keyWith("k", {realityTcp()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const tovra::HopAccount account{c.id};
        EXPECT_EQ(account.isUsable(), c.usable);
        const auto xray = [&] { return XrayConfigBuilder::build(1, 2, account, key, kProbeUrl, {}); };
        // Uses the same hop port and account as the Xray build, as the two ends of a real run
        // would.
        const auto singBox = [&] {
            return tovra::SingBoxConfigBuilder::build("sing-box.log", 3, tovra::SplitTunnelingConfig::disabled(), 2,
                                                      account, "secret");
        };
        // Ties isUsable to both builders: a caller that asks first gets the answer by which the
        // builds then go. If one side became more lenient, one program could start with an id that
        // the other refuses.
        if (c.usable) {
            EXPECT_NO_THROW(xray());
            EXPECT_NO_THROW(singBox());
        } else {
            EXPECT_THROW(xray(), std::invalid_argument);
            EXPECT_THROW(singBox(), std::invalid_argument);
        }
    }
}

TEST(XrayConfigBuilder, NumbersStayNumbers) {
    // This server is used because it sets a multiplexing concurrency; the REALITY one does not.
    const auto doc = ordered_json::parse(build(13000, 13001, keyWith("k", {tlsWs()})));
    EXPECT_TRUE(doc["dns"]["servers"][0]["port"].is_number_integer());
    EXPECT_TRUE(doc["dns"]["servers"][1]["port"].is_number_integer());
    EXPECT_TRUE(doc["routing"]["rules"][1].at("port").is_number_integer());
    EXPECT_TRUE(doc["inbounds"][0]["port"].is_number_integer());
    EXPECT_TRUE(doc["outbounds"][0]["mux"]["concurrency"].is_number_integer());
}

TEST(XrayConfigBuilder, ObservatoryProbesTheGivenUrl) {
    // One URL has a port and the other a host name; both must come through unchanged, with no
    // default put in place of either.
    for (const std::string url : {"http://127.0.0.1:9/generate_204", "http://probe.example/generate_204"}) {
        const auto doc = ordered_json::parse(buildWithWarnings(1, 2, keyWith("k", {realityTcp()}), url).text);
        EXPECT_EQ(doc["observatory"]["probeURL"], url);
    }
}

TEST(XrayConfigBuilder, RefusedValuesLeaveOutTheirServer) {
    using tovra::FragmentParams;
    using tovra::XhttpParams;
    // The cases start from two servers that are accepted as they are, so a refusal comes from what
    // the case changes.
    const auto reality = realityTcp();
    const auto tls = tlsWs();
    // Replaces the whole fragment record, so a field that a case does not name is absent and does
    // not keep the value it had.
    const auto fragmented = [&](FragmentParams::Fields f) { return tls.withFragmentParams(FragmentParams(f)); };
    struct Case {
        const char* name;
        VlessStatic server;
        std::string reason;
    };
    // The warnings are compared word for word, so these texts must change together with the ones
    // in the acceptance check.
    const std::string transport = "REALITY over a transport that does not carry it";
    const std::string id = "user id is neither a UUID nor 1 to 30 bytes";
    const std::string publicKey = "REALITY public key is not base64url of 32 bytes";
    const std::string shortId = "REALITY short id is not hex of at most 16 digits";
    const std::string fragment = "fragment settings that Xray refuses";
    const std::string vision = "Vision flow over a transport other than RAW";
    const std::string alpn = "fromMitm in an ALPN list of more than one value";
    // When several things are wrong, one reason is given, so the order of the checks shows.
    // REALITY over ws still has its Vision flow, and the transport is named. The xtls security
    // comes before the flow that lacks TLS. A key cut to 42 characters holds 252 bits, which is 31
    // whole bytes. Concurrency must fit a signed 16-bit number, so 32767 passes and 32768 does
    // not.
    const std::vector<Case> cases = {
        {"REALITY over ws, as parsed from security=none", noneOverWs(), transport},
        {"REALITY over ws", reality.withType("ws"), transport},
        {"REALITY over WebSocket in capitals", reality.withType("WebSocket"), transport},
        {"REALITY over httpupgrade", reality.withType("httpupgrade"), transport},
        {"REALITY over mKCP", reality.withType("kcp"), transport},
        {"REALITY in capitals, without its settings", reality.withSecurity("REALITY"), "REALITY without its settings"},
        {"a removed transport", tls.withType("h2"), "unknown transport"},
        {"an unknown transport", tls.withType("quic"), "unknown transport"},
        {"no transport", tls.withType(""), "unknown transport"},
        {"unknown REALITY fingerprint", reality.withFingerprint("chrome_120"), "unknown fingerprint"},
        {"Go's own hello under REALITY", reality.withFingerprint("hellogolang"), "unknown fingerprint"},
        {"no uTLS under REALITY", reality.withFingerprint("unsafe"), "unknown fingerprint"},
        {"no uTLS under REALITY in capitals", reality.withFingerprint("Unsafe"), "unknown fingerprint"},
        {"a security Xray removed, stored by an older client", reality.withSecurity("xtls"), "unknown security"},
        {"a removed security in capitals", tls.withSecurity("XTLS"), "unknown security"},
        {"an unknown security", tls.withSecurity("ssl"), "unknown security"},
        {"Vision over xhttp", realityXhttp().withFlow(std::string("xtls-rprx-vision")), vision},
        {"Vision over gRPC", reality.withType("grpc"), vision},
        {"Vision with UDP 443 over WebSocket", tls.withFlow(std::string("xtls-rprx-vision-udp443")), vision},
        {"Vision without TLS or REALITY", reality.withSecurity("none"), "Vision flow without TLS or REALITY"},
        {"Vision with an empty security", reality.withSecurity(""), "Vision flow without TLS or REALITY"},
        {"unknown TLS fingerprint", tls.withFingerprint("netscape"), "unknown fingerprint"},
        {"a flow Xray dropped", reality.withFlow(std::string("xtls-rprx-direct")), "unknown flow"},
        {"a flow in capitals", reality.withFlow(std::string("XTLS-RPRX-VISION")), "unknown flow"},
        {"empty id", reality.withUuid(""), id},
        {"31 bytes", reality.withUuid(std::string(31, 'u')), id},
        {"36 characters but no UUID", reality.withUuid("zzzzzzzz-1111-4111-8111-111111111111"), id},
        {"a UUID with a character more", reality.withUuid("11111111-1111-4111-8111-1111111111112"), id},
        {"32 bytes with one that is not hex", reality.withUuid("g1111111111141118111111111111111"), id},
        {"32 bytes of two-byte letters", reality.withUuid("йййййййййййййййй"), id},
        {"31 bytes of which most are letters", reality.withUuid("ййййййййййййййй1"), id},
        {"a dash inside a group", reality.withUuid("11111111-11-11-4111-8111-11111111111"), id},
        {"two dashes before a group", reality.withUuid("11111111--1111-4111-8111-11111111111"), id},
        {"a last group cut short", reality.withUuid("-11111111-1111-4111-8111-11111111111"), id},
        {"dashes only", reality.withUuid(std::string(36, '-')), id},
        // Written with U+FFFD for the broken byte, the id is 32 bytes long.
        {"30 bytes that are written as 32", reality.withUuid(std::string(29, 'a') + "\xff"), id},
        {"fromMitm beside another ALPN value", tls.withAlpn(std::vector<std::string>{"h2", "fromMitm"}), alpn},
        {"fromMitm in capitals beside another", tls.withAlpn(std::vector<std::string>{"FROMMITM", "h2"}), alpn},
        {"fromMitm twice", tls.withAlpn(std::vector<std::string>{"frommitm", "fromMitm"}), alpn},
        {"fromMitm beside an empty value", tls.withAlpn(std::vector<std::string>{"fromMitm", ""}), alpn},
        // Go lower-cases U+0130 to a plain "i".
        {"fromMitm with a dotted capital I", tls.withAlpn(std::vector<std::string>{"h2", "fromM\u0130tm"}), alpn},
        {"an xhttp mode Xray does not know", realityXhttp().withXhttpParams(XhttpParams({.mode = "stream"})),
         "unknown xhttp mode"},
        {"mux concurrency above 16 bits", tls.withMuxConcurrency(std::int64_t(32768)), "mux concurrency out of range"},
        {"mux concurrency below 16 bits", tls.withMuxConcurrency(std::int64_t(-32769)), "mux concurrency out of range"},
        {"no public key", reality.withPublicKey(std::nullopt), publicKey},
        {"a public key of 31 bytes", reality.withPublicKey(kKeyA.substr(0, 42)), publicKey},
        {"a padded public key", reality.withPublicKey(kKeyA + "="), publicKey},
        {"a public key in the standard alphabet", reality.withPublicKey("p+2ZjP4026G3iMbYOe2R7gwc4SWa53/ggmOQBPf9mmo"),
         publicKey},
        {"a short id of 17 digits", reality.withShortId(std::string("0123456789abcdef0")), shortId},
        {"a short id of 18 digits", reality.withShortId(std::string("0123456789abcdef01")), shortId},
        {"a short id of an odd length", reality.withShortId(std::string("abc")), shortId},
        {"a short id that is not hex", reality.withShortId(std::string("ab1z")), shortId},
        {"port 0", reality.withPort(0), "port out of range"},
        {"port 65536", reality.withPort(65536), "port out of range"},
        {"fragment without length", fragmented({.packets = "tlshello", .interval = "10-20"}), fragment},
        {"fragment without interval", fragmented({.packets = "tlshello", .length = "100-200"}), fragment},
        {"fragment with an empty length", fragmented({.packets = "tlshello", .length = "", .interval = "10"}),
         fragment},
        {"fragment length from 0", fragmented({.packets = "tlshello", .length = "0-200", .interval = "10"}), fragment},
        {"fragment packets from 0", fragmented({.packets = "0-3", .length = "100", .interval = "10"}), fragment},
        {"fragment packets that are no range", fragmented({.packets = "first", .length = "100", .interval = "10"}),
         fragment},
        {"fragment interval that is no range", fragmented({.length = "100", .interval = "10ms"}), fragment},
    };
    // A plain server that is accepted, without which the build would throw and give no document to
    // look at.
    const auto good = plain("good.example.com", "reality", std::nullopt, std::nullopt);
    for (const auto& c : cases) {
        // The refused server comes first: the selector must come from the rest.
        const Built built = buildWithWarnings(1, 2, keyWith("k", {c.server, good}));
        const auto doc = ordered_json::parse(built.text);
        std::vector<std::string> outboundTags;
        for (const auto& outbound : doc["outbounds"]) outboundTags.push_back(outbound["tag"].get<std::string>());
        // Just the good server and DNS. Most refused servers made from the TLS one carry a
        // fragment setting, so this also shows that their freedom outbound is not left behind.
        EXPECT_EQ(outboundTags, (std::vector<std::string>{good.tag(), "dns-out"})) << c.name;
        EXPECT_EQ(doc["observatory"]["subjectSelector"], ordered_json::array({good.tag()})) << c.name;
        // Neither server has a priority, so the first accepted one is selected. Choosing before
        // leaving servers out would name a tag that has no outbound.
        EXPECT_EQ(doc["routing"]["balancers"][0]["selector"], ordered_json::array({good.tag()})) << c.name;
        // Compares the whole list: exactly one warning, which gives the server's tag and the
        // reason.
        EXPECT_EQ(built.warnings, std::vector<std::string>{"server " + c.server.tag() +
                                                           " left out of the Xray configuration: " + c.reason})
            << c.name;
        // The address may not turn up anywhere in the file, which covers the DNS list of server
        // names as well as the outbounds.
        EXPECT_EQ(built.text.find(c.server.address()), std::string::npos) << c.name;
    }
}

TEST(XrayConfigBuilder, ValuesXrayTakesKeepTheirServer) {
    using tovra::FragmentParams;
    using tovra::XhttpParams;
    // Still with its Vision flow, which is why the cases that move it to splithttp or gRPC take
    // the flow away first: those transports would otherwise be refused.
    const auto reality = realityTcp();
    const auto tls = tlsWs();
    // As with the refused cases, a field left out is absent. Without packets every packet is
    // fragmented, but length and interval have to be there.
    const auto fragmented = [&](FragmentParams::Fields f) { return tls.withFragmentParams(FragmentParams(f)); };
    struct Case {
        const char* name;
        VlessStatic server;
    };
    // These rows mark the accepting side of the limits. An id of at least 32 bytes is read as a
    // UUID with optional dashes before its groups, and what follows the 32 digits is ignored.
    // Security and transport are accepted in capitals, though the builder then writes no settings
    // block for them. A fragment range may run backwards, and an interval may be 0 while a length
    // may not.
    const std::vector<Case> cases = {
        {"a text id of 30 bytes", reality.withUuid(std::string(30, 'u'))},
        {"a one-byte text id", reality.withUuid("u")},
        {"a UUID in capitals", reality.withUuid("ABCDEF01-1111-4111-8111-111111111111")},
        {"a UUID without dashes", reality.withUuid("abcdef01111141118111111111111111")},
        {"a text id of 30 bytes of two-byte letters", reality.withUuid("ййййййййййййййй")},
        {"a UUID led by a dash", reality.withUuid("-abcdef01111141118111111111111111")},
        {"a UUID with dashes before some groups", reality.withUuid("abcdef0111114111-8111-111111111111")},
        {"a UUID with bytes after its last group", reality.withUuid("abcdef01111141118111111111111111-x!")},
        {"a UUID followed by dashes", reality.withUuid("abcdef01111141118111111111111111----")},
        {"a UUID followed by a two-byte letter", reality.withUuid("11111111111141118111111111111111й")},
        {"a UUID of mixed case", reality.withUuid("AbCdEf01-1111-4111-8111-11111111111f")},
        {"fromMitm alone", tls.withAlpn(std::vector<std::string>{"fromMitm"})},
        {"a value close to fromMitm beside another", tls.withAlpn(std::vector<std::string>{"h2", "fromMitm2"})},
        // Lower-casing leaves the dotless i as it is.
        {"fromMitm with a dotless i", tls.withAlpn(std::vector<std::string>{"h2", "fromM\u0131tm"})},
        {"fromMitm under REALITY, which writes no ALPN",
         reality.withAlpn(std::vector<std::string>{"h2", "fromMitm"})},
        {"fromMitm under TLS in capitals, which writes no ALPN",
         tls.withSecurity("TLS").withAlpn(std::vector<std::string>{"h2", "fromMitm"})},
        {"no flow", reality.withFlow(std::nullopt)},
        {"an empty flow", reality.withFlow(std::string())},
        {"vision with UDP 443", reality.withFlow(std::string("xtls-rprx-vision-udp443"))},
        {"REALITY over raw in capitals", reality.withType("RAW")},
        {"REALITY over splithttp", reality.withFlow(std::nullopt).withType("splithttp")},
        {"REALITY over gRPC", reality.withFlow(std::nullopt).withType("grpc")},
        {"Vision with TLS over raw", tls.withType("raw").withFlow(std::string("xtls-rprx-vision"))},
        {"Vision with TLS in capitals",
         tls.withType("tcp").withSecurity("TLS").withFlow(std::string("xtls-rprx-vision"))},
        {"no security", tls.withSecurity("none")},
        {"no security in capitals", tls.withSecurity("None")},
        {"an empty security", tls.withSecurity("")},
        {"TLS over WebSocket by its long name", tls.withType("websocket")},
        {"TLS over httpupgrade", tls.withType("httpupgrade")},
        {"plain mKCP", tls.withSecurity("none").withType("mkcp")},
        {"TLS in capitals", tls.withSecurity("TLS")},
        {"a fingerprint in capitals", reality.withFingerprint("Firefox")},
        {"a random fingerprint", reality.withFingerprint("randomized")},
        {"a fingerprint of one browser version", reality.withFingerprint("hellochrome_120")},
        {"TLS without a fingerprint", tls.withFingerprint("")},
        // Xray reads "" as Chrome's.
        {"REALITY with an empty fingerprint", reality.withFingerprint("")},
        {"TLS without uTLS", tls.withFingerprint("unsafe")},
        {"TLS with Go's own hello", tls.withFingerprint("HelloGolang")},
        {"REALITY without a short id", reality.withShortId(std::nullopt)},
        {"an empty short id", reality.withShortId(std::string())},
        {"a short id of 16 digits", reality.withShortId(std::string("C027204AAF7E3689"))},
        {"xhttp stream-one", realityXhttp().withXhttpParams(XhttpParams({.mode = "stream-one"}))},
        {"xhttp without a mode", realityXhttp().withXhttpParams(XhttpParams({.path = "/x"}))},
        {"an xhttp mode when the transport is not written as xhttp",
         realityXhttp().withType("splithttp").withXhttpParams(XhttpParams({.mode = "stream"}))},
        {"the lowest mux concurrency", tls.withMuxConcurrency(std::int64_t(-32768))},
        {"the highest mux concurrency", tls.withMuxConcurrency(std::int64_t(32767))},
        {"port 1", reality.withPort(1)},
        {"port 65535", reality.withPort(65535)},
        {"fragmenting TLSHello in capitals", fragmented({.packets = "TLSHello", .length = "1", .interval = "0"})},
        {"fragmenting every packet", fragmented({.length = "100-200", .interval = "10-20"})},
        {"fragmenting with an empty interval, read as 0",
         fragmented({.packets = "tlshello", .length = "100-200", .interval = ""})},
        {"fragmenting a range of packets", fragmented({.packets = "3-1", .length = "200-100", .interval = "5"})},
    };
    for (const auto& c : cases) {
        // The server is alone in its key, so if it were refused the build would throw for want of
        // servers and the test would fail here.
        const Built built = buildWithWarnings(1, 2, keyWith("k", {c.server}));
        // An accepted server has to be accepted silently. The streamed part runs only on failure,
        // when the list has a first element.
        EXPECT_TRUE(built.warnings.empty()) << c.name << ": " << built.warnings.front();
        EXPECT_EQ(ordered_json::parse(built.text)["outbounds"][0]["tag"], c.server.tag()) << c.name;
    }
}

TEST(XrayConfigBuilder, KeyWhoseServersAreAllRefusedIsAKeyWithoutServers) {
    // Xray refuses a balancer without servers, and with it the whole file:
    // no configuration is made.
    const auto refused = realityTcp().withPublicKey(std::nullopt);
    std::vector<std::string> warnings;
    const auto warn = [&](const std::string& message) { warnings.push_back(message); };
    // The first key has no servers and so gives no warning; the warnings counted after the loop
    // all come from the second.
    for (const auto& key : {keyWith("key-empty", {}), keyWith("key-refused", {refused, noneOverWs(), refused})}) {
        // Caught by hand and not with EXPECT_THROW, because the code in the exception matters: an
        // empty key and one whose servers were all refused must look the same to the caller.
        try {
            XrayConfigBuilder::build(13030, 13031, kXrayHop, key, kProbeUrl, warn);
            ADD_FAILURE() << key.id() << ": a configuration was made";
        } catch (const tovra::VpnException& e) {
            EXPECT_EQ(e.code(), tovra::VpnErrorCode::noLocations) << key.id();
        }
    }
    // One warning per server; the second copy of a server shares its tag.
    ASSERT_EQ(warnings.size(), 2u);
    // Looking for the text at position 0 makes this a test for a prefix. The space after the tag
    // makes sure that the whole tag was written and not the beginning of a longer one.
    EXPECT_EQ(warnings[0].rfind("server " + refused.tag() + " ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("server " + noneOverWs().tag() + " ", 0), 0u) << warnings[1];
    for (const auto& warning : warnings) {
        // Warnings end up in logs, so neither the link nor the user id, which lets someone use the
        // server, may be in them. The tag must therefore not contain them either.
        EXPECT_EQ(warning.find("vless://"), std::string::npos) << warning;
        EXPECT_EQ(warning.find(refused.uuid()), std::string::npos) << warning;
        EXPECT_EQ(warning.find(noneOverWs().uuid()), std::string::npos) << warning;
    }
}

// The automatic choice shown and connected to is the key's best location
// among the servers Xray takes, with the measured pings before the ones the
// servers carry; a refused server is never chosen, however fast.
TEST(XrayAcceptance, TheBestUsableLocationIsTheBestAmongTheServersXrayTakes) {
    // On a host of its own, so that each has its own tag and ping.
    auto at = [](const std::string& title, std::optional<std::int64_t> priority = std::nullopt,
                 std::optional<std::int64_t> ping = std::nullopt) {
        // The address is made from the title because the title alone does not change the tag; with
        // one address all of these would count as the same server.
        return realityTcp(title, priority).withAddress(title + ".example.com").withPing(ping);
    };
    auto refused = [&](const std::string& title, std::optional<std::int64_t> priority = std::nullopt,
                       std::optional<std::int64_t> ping = std::nullopt) {
        // Without its public key the server is refused, while its priority and ping stay and would
        // make it win if it were not filtered out first.
        return at(title, priority, ping).withPublicKey(std::nullopt);
    };
    const std::int64_t dead = VlessStatic::kDeadPing;
    struct Case {
        const char* name;
        std::vector<VlessStatic> servers;
        // Measured delays in the raw form, by title for reading; the test turns the titles into
        // tags.
        std::map<std::string, int> delaysByTitle;
        std::optional<std::string> chosen;
        // The ping expected on the chosen server, which is not the raw delay: see the halved
        // values in the cases.
        std::optional<std::int64_t> ping = std::nullopt;
    };
    // Priority 1 is the best and larger numbers follow; within one priority the lowest ping wins.
    // A server without a ping, or one that did not answer, is passed over even for a worse
    // priority. A measured delay is halved and replaces the carried ping: 8 becomes 4 and beats
    // the 10 of a, and 30 becomes 15. A delay of -1 means no answer, so a drops out and b is
    // chosen.
    const std::vector<Case> cases = {
        {"no servers", {}, {}, std::nullopt},
        {"every server refused", {refused("a", 1, 5), refused("b")}, {}, std::nullopt},
        {"no priorities: the first usable", {refused("a"), at("b"), at("c")}, {}, "b"},
        {"the lowest ping of the best priority", {at("a", 2, 5), at("b", 1, 40), at("c", 1, 30)}, {}, "c", 30},
        {"a refused server ahead of the rest", {refused("a", 1, 1), at("b", 1, 40), at("c", 2, 3)}, {}, "b", 40},
        {"a refused best priority gives way to the next",
         {refused("a", 1, 1), at("b", 3, 9), at("c", 2, 50)}, {}, "c", 50},
        {"equal pings: the first", {at("a", 1, 20), at("b", 1, 20)}, {}, "a", 20},
        {"the unreachable and the unmeasured are passed over",
         {at("a", 1, dead), at("b", 1), at("c", 2, 70)}, {}, "c", 70},
        {"priorities below 1 take no part", {at("a", 0, 1), at("b", -1, 1), at("c")}, {}, "a", 1},
        {"only unreachable: the first usable", {refused("a", 1, dead), at("b", 1, dead)}, {}, "b", dead},
        {"a measured ping before the one carried", {at("a", 1, 10), at("b", 1, 90)}, {{"b", 8}}, "b", 4},
        {"a measured unreachable server", {at("a", 1, 10), at("b", 1, 20)}, {{"a", -1}}, "b", 20},
        {"the first usable carries its measured ping", {refused("a"), at("b", std::nullopt, 7)}, {{"b", 30}}, "b", 15},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> delays;
        // Works out the tag from a server made with the title alone, which is enough because
        // priority and ping are not part of the tag.
        for (const auto& [title, delay] : c.delaysByTitle) delays[at(title).tag()] = delay;
        const tovra::ServerPings pings = tovra::ServerPings().withDelays(delays);
        const VpnKey key = keyWith("k", c.servers);
        const auto best = tovra::xray_acceptance::bestUsableLocation(key, pings);
        // What the key's own choice over its usable servers alone gives.
        const auto reference = key.withVlessStatics(tovra::xray_acceptance::usableServers(key)).bestLocation(pings);
        EXPECT_EQ(best.has_value(), reference.has_value()) << c.name;
        if (best && reference) {
            EXPECT_EQ(*best, *reference) << c.name;
        }
        // Asserted, because the lines after it read the expected title and would do so from an
        // empty optional if the two disagreed.
        ASSERT_EQ(best.has_value(), c.chosen.has_value()) << c.name;
        if (!best) continue;
        EXPECT_EQ(best->title(), *c.chosen) << c.name;
        // The result must carry the ping by which it was chosen, so that what is shown fits the
        // choice.
        EXPECT_EQ(best->ping(), c.ping) << c.name;
        // With nothing measured, the form without pings has to agree with the other one.
        if (delays.empty()) {
            EXPECT_EQ(tovra::xray_acceptance::bestUsableLocation(key), best) << c.name;
        }
    }
}

TEST(XrayConfigBuilder, FragmentingGoesThroughOneFreedomOutboundPerSetting) {
    using tovra::FragmentParams;
    const FragmentParams first({.packets = "tlshello", .length = "100-200", .interval = "10-20"});
    // Differs from the first in the end of the interval alone, 30 for 20. That is enough for an
    // outbound of its own, so all three fields have to be compared.
    const FragmentParams second({.packets = "tlshello", .length = "100-200", .interval = "10-30"});
    std::vector<VlessStatic> servers;
    // All get priority 1, so that the selector holds the four of them and the prefix check below
    // covers each tag.
    for (const char* host : {"a.example", "b.example", "c.example", "d.example"}) {
        servers.push_back(plain(host, "reality", std::nullopt, 1));
    }
    // The first and the third server share one setting, the second has the other and the fourth
    // has none.
    servers[0] = servers[0].withFragmentParams(first);
    servers[1] = servers[1].withFragmentParams(second);
    servers[2] = servers[2].withFragmentParams(first);
    const auto doc = ordered_json::parse(build(1, 2, keyWith("k", servers)));

    const auto& outbounds = doc["outbounds"];
    ASSERT_EQ(outbounds.size(), 7u);  // four servers, two freedom outbounds, DNS
    // A freedom outbound is named after the first server that needs it, so the third server dials
    // through the one with the first server's tag.
    const std::string firstTag = "fragment-" + servers[0].tag();
    const std::string secondTag = "fragment-" + servers[1].tag();
    EXPECT_EQ(outbounds[4].dump(), R"({"protocol":"freedom","tag":")" + firstTag +
                                       R"(","settings":{"fragment":{"packets":"tlshello","length":"100-200","interval":"10-20"}}})");
    EXPECT_EQ(outbounds[5].dump(), R"({"protocol":"freedom","tag":")" + secondTag +
                                       R"(","settings":{"fragment":{"packets":"tlshello","length":"100-200","interval":"10-30"}}})");
    // In the order of the servers. The null stands for the fourth, which has no dialer proxy.
    const std::vector<ordered_json> proxies = {firstTag, secondTag, firstTag, nullptr};
    for (std::size_t i = 0; i < 4; ++i) {
        // The setting belongs to the freedom outbound and is not repeated on the server's own.
        EXPECT_FALSE(outbounds[i].contains("fragment")) << i;
        // The lookup by pointer gives the null default when the member, or the sockopt around it,
        // is absent, so the fourth server needs no case of its own.
        EXPECT_EQ(outbounds[i]["streamSettings"].value("/sockopt/dialerProxy"_json_pointer, ordered_json()), proxies[i])
            << i;
    }
    // Xray's selectors match tags by prefix: no freedom tag may begin with one.
    for (const auto& list : {doc["observatory"]["subjectSelector"], doc["routing"]["balancers"][0]["selector"]}) {
        EXPECT_EQ(list.size(), 4u);
        for (const auto& selector : list) {
            for (const auto& outbound : outbounds) {
                const std::string tag = outbound["tag"];
                // This is why the tag starts with "fragment-" and does not end with it. A tag such
                // as the server's own with "-fragment" added would match that server's selector,
                // and the balancer could then send traffic out through the freedom outbound, past
                // the tunnel.
                if (tag.rfind(selector.get<std::string>(), 0) == 0) {
                    EXPECT_EQ(outbound["protocol"], "vless") << tag;
                }
            }
        }
    }
}

TEST(XrayConfigBuilder, DnsGoesThroughTheTunnelButServerNamesResolveDirectly) {
    const std::vector<std::string> addresses = {"nl1.example.com", "NL1.Example.COM", "203.0.113.7", "2001:db8::1",
                                                "[2001:db8::2]",   "999.0.0.1",       "de1.example.com"};
    std::vector<VlessStatic> servers;
    for (const auto& address : addresses) servers.push_back(plain(address, "reality", std::nullopt, std::nullopt));
    auto doc = ordered_json::parse(build(1, 2, keyWith("k", servers)));

    const auto& dns = doc["dns"];
    // The first routing rule finds the DNS client's own queries by this tag, so the two must be
    // changed together.
    EXPECT_EQ(dns["tag"], "dns-internal");
    // A name that matches a resolver's list is not passed on to another one when the lookup fails.
    // Without this a server's name could be asked for through the tunnel, which cannot be up
    // before that name is known.
    EXPECT_EQ(dns["disableFallbackIfMatch"], true);
    // Its list is empty, so it takes the names that match no other resolver, which is everything
    // except the servers' own.
    EXPECT_EQ(dns["servers"][0].dump(), R"({"address":"1.1.1.1","port":53,"domains":[]})");
    // Host names once each, lower-case; addresses need no lookup.
    EXPECT_EQ(dns["servers"][1].dump(),
              R"({"address":"8.8.8.8","port":53,"domains":["full:nl1.example.com","full:999.0.0.1","full:de1.example.com"],"skipFallback":true})");

    // The DNS client's queries to the remote resolver take the balancer,
    // ahead of the port-53 rule that would send them out directly.
    const auto& rules = doc["routing"]["rules"];
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].dump(), R"({"inboundTag":["dns-internal"],"ip":["1.1.1.1"],"balancerTag":"auto-leastping"})");
    EXPECT_EQ(rules[1]["port"], 53);
}
