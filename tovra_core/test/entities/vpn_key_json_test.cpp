/*
 * Pins the JSON form of VpnKey and of the values nested in it: the exact text written, what the
 * reader accepts or fills in, and the error it throws for a broken member. Most reading tests go
 * through readKey, which parses text and hands it to VpnKey::fromJson. fullServer and fullKey
 * supply values with nearly everything set, used both for round trips and as the base for changing
 * one field at a time. Those sweeps take their expected size from the member counts asserted at
 * compile time. The last test runs in the Berlin time zone, because times without an offset are
 * read as local.
 */
#include "entities/json_format_error.h"
#include "entities/value_fields.h"
#include "entities/vpn_key.h"
#include "berlin_time_zone.h"
#include "every_field.h"
#include "value_printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;

// Two kinds of failure can leave here: Json::parse throws its own error for malformed text, and
// fromJson throws JsonFormatError for well-formed JSON of the wrong shape. The failure tests
// expect the second, so their texts have to be valid JSON.
VpnKey readKey(const std::string& text) { return VpnKey::fromJson(Json::parse(text)); }

TEST(VpnKeyJson, ExactTextOfSmallKey) {
    // Sets little beyond what a key and a server need, so the expected text shows how defaults are
    // written. The empty ALPN list is there because it must come out as [] and not as null.
    const VpnKey key({.id = "id-1",
                      .title = "Home",
                      .vlessStatics = {VlessStatic({.staticLink = "vless://u@h.example:443#S",
                                                    .title = "S",
                                                    .address = "h.example",
                                                    .port = 443,
                                                    .uuid = "u",
                                                    .alpn = std::vector<std::string>{}})},
                      .addedAt = DateTime::fromMicrosecondsSinceEpoch(1714557600123000, true)});
    // Compares the whole text, so member order counts as well. Unset members are written as null
    // rather than left out, while overrideSni defaults to an empty string.
    EXPECT_EQ(key.toJson().dump(),
              R"({"id":"id-1","title":"Home","subscriptionLink":null,"vlessStatics":[{"staticLink":"vless://u@h.example:443#S",)"
              R"("title":"S","address":"h.example","port":443,"uuid":"u","publicKey":null,"shortId":null,"sni":null,)"
              R"("security":"reality","alpn":[],"fingerprint":"chrome","flow":null,"type":"tcp","xhttpParams":null,)"
              R"("wsParams":null,"fragmentParams":null,"muxConcurrency":null,"ping":null,"group":null,)"
              R"("autoPriority":null,"isGrace":false,"isReissueMarker":false}],"overrideSni":"",)"
              R"("autoVlessStatic":null,"currentVlessStatic":null,"addedAt":"2024-05-01T10:00:00.123Z",)"
              R"("updatedAt":null,"reissuedAt":null,"accountKeyType":null})");
}

// Picks values at the edges: the highest port, an empty fingerprint that must not turn back into
// the default chrome, a negative mux setting, and the priority 9007199254740993. That is 2^53 + 1,
// which a double can't hold, so a detour through floating point would change it.
VlessStatic fullServer() {
    return VlessStatic({.staticLink = "vless://full",
                       .title = "Полный",
                       .address = "2001:db8::1",
                       .port = 65535,
                       .uuid = "uuid",
                       .publicKey = "pbk",
                       .shortId = "sid",
                       .sni = "sni",
                       .security = "tls",
                       .alpn = std::vector<std::string>{"h2", "http/1.1"},
                       .fingerprint = "",
                       .flow = "xtls-rprx-vision",
                       .type = "xhttp",
                       .xhttpParams = XhttpParams({.mode = "auto", .path = "/p", .host = "h"}),
                       .wsParams = WsParams({.path = "/", .host = std::nullopt}),
                       .fragmentParams = FragmentParams({.packets = "tlshello", .length = "1-3", .interval = "0"}),
                       .muxConcurrency = -1,
                       .ping = VlessStatic::kDeadPing,
                       .group = "g",
                       .autoPriority = 9007199254740993,
                       .isGrace = true,
                       .isReissueMarker = true});
}

VpnKey fullKey() {
    // The three servers differ in link and ALPN only: a filled list, null and an empty list. The
    // round trip has to keep the three apart.
    const VlessStatic full = fullServer();
    const VlessStatic noAlpn = full.withAlpn(std::nullopt).withStaticLink("vless://other");
    const VlessStatic emptyAlpn = full.withAlpn(std::vector<std::string>{}).withStaticLink("vless://third");
    // The times cover what a writer could lose: microseconds below a whole millisecond, the
    // difference between local and UTC, and an instant before 1970, with -1 microseconds. The
    // quotes in the title need escaping.
    return VpnKey({.id = "id",
                  .title = "Ключ \"quoted\"",
                  .subscriptionLink = "https://s.example/sub/tok",
                  .vlessStatics = {full, noAlpn, emptyAlpn},
                  .overrideSni = "override.example",
                  .autoVlessStatic = noAlpn,
                  .currentVlessStatic = full,
                  .addedAt = DateTime::fromMicrosecondsSinceEpoch(1714557600123456, false),
                  .updatedAt = DateTime::fromMicrosecondsSinceEpoch(1704067200000001, true),
                  .reissuedAt = DateTime::fromMicrosecondsSinceEpoch(-1, false),
                  .accountKeyType = "premium"});
}

TEST(VpnKeyJson, FullyFilledKeyRoundTrips) {
    const VpnKey key = fullKey();
    const VpnKey back = readKey(key.toJson().dump());
    EXPECT_EQ(back, key);
    // Asserted on top of the equality above, which would not show the loss if operator== itself
    // took null and empty, or local and UTC, for the same.
    EXPECT_EQ(back.vlessStatics()[1].alpn(), std::nullopt);
    EXPECT_EQ(back.vlessStatics()[2].alpn(), std::vector<std::string>{});
    EXPECT_FALSE(back.addedAt()->isUtc());
    EXPECT_TRUE(back.updatedAt()->isUtc());
}

TEST(VpnKeyJson, ReaderDefaultsAndLeniency) {
    // Unknown members are skipped, and null counts as not given where a default exists, so
    // security becomes reality and isGrace false. The numbers with fractions show that integers
    // are read by cutting the fraction off.
    const VpnKey key = readKey(
        R"({"id":"k","title":"t","unknown":[1,2],"vlessStatics":[)"
        R"({"staticLink":"l","title":"s","address":"a","port":443.9,"uuid":"u","security":null,"isGrace":null},)"
        R"({"staticLink":"l2","title":"s2","address":"a","port":-0.5,"uuid":"u","ping":12.7,"autoPriority":-1.9}]})");
    EXPECT_EQ(key.overrideSni(), "");
    EXPECT_EQ(key.subscriptionLink(), std::nullopt);
    ASSERT_EQ(key.vlessStatics().size(), 2u);
    const VlessStatic& s = key.vlessStatics()[0];
    EXPECT_EQ(s.port(), 443);
    EXPECT_EQ(s.security(), "reality");
    EXPECT_EQ(s.fingerprint(), "chrome");
    EXPECT_EQ(s.type(), "tcp");
    EXPECT_FALSE(s.isGrace());
    EXPECT_FALSE(s.isReissueMarker());
    EXPECT_EQ(s.alpn(), std::nullopt);
    // The fraction goes before the range is checked: -0.5 becomes 0 and is a valid port, while -1
    // is refused in the next test.
    EXPECT_EQ(key.vlessStatics()[1].port(), 0);
    EXPECT_EQ(key.vlessStatics()[1].ping(), 12);
    EXPECT_EQ(key.vlessStatics()[1].autoPriority(), -1) << "truncated toward zero";

    // A null list and a missing one both read as a key without servers. An object in that place is
    // an error.
    EXPECT_TRUE(readKey(R"({"id":"k","title":"t","vlessStatics":null})").vlessStatics().empty());
    EXPECT_TRUE(readKey(R"({"id":"k","title":"t"})").vlessStatics().empty());
}

// One bad value anywhere makes the whole key unreadable. The reader doesn't drop the broken server
// or put a default in its place, so a caller never gets a key that is silently incomplete.
TEST(VpnKeyJson, BrokenValuesMakeTheKeyUnreadable) {
    const std::string server = R"({"staticLink":"l","title":"s","address":"a","port":443,"uuid":"u")";
    // The server text is left without its closing brace, so that extra can add members to it. The
    // extra text has to start with a comma; the brace, the list and the key are closed here.
    auto withServer = [&](const std::string& extra) {
        return R"({"id":"k","title":"t","vlessStatics":[)" + server + extra + "}]}";
    };
    // The three big pings reach the reader as different number types. 1e300 and 2^63 are floating
    // point, where a plain cast to 64 bits would be undefined. 18446744073709551615 fits an
    // unsigned integer, and an unchecked conversion would make it -1. The impossible date
    // 2024-02-30 must be refused too, not moved on to March.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not an object", "[1]"},
        {"id missing", R"({"title":"t"})"},
        {"id a number", R"({"id":1,"title":"t"})"},
        {"title null", R"({"id":"k","title":null})"},
        {"subscriptionLink a bool", R"({"id":"k","title":"t","subscriptionLink":true})"},
        {"vlessStatics an object", R"({"id":"k","title":"t","vlessStatics":{}})"},
        {"server not an object", R"({"id":"k","title":"t","vlessStatics":["x"]})"},
        {"addedAt not a date", R"({"id":"k","title":"t","addedAt":"yesterday"})"},
        {"addedAt a number", R"({"id":"k","title":"t","addedAt":1714557600000})"},
        {"updatedAt invalid day", R"({"id":"k","title":"t","updatedAt":"2024-02-30T00:00:00"})"},
        {"currentVlessStatic a string", R"({"id":"k","title":"t","currentVlessStatic":"s"})"},
        {"port missing", R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","uuid":"u"}]})"},
        {"port a string", R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","port":"443","uuid":"u"}]})"},
        {"port above 65535", R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","port":65536,"uuid":"u"}]})"},
        {"port negative", R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","port":-1,"uuid":"u"}]})"},
        {"uuid missing", R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","port":1}]})"},
        {"ping beyond 64 bits", withServer(R"(,"ping":1e300)")},
        {"ping unsigned beyond 64 bits", withServer(R"(,"ping":18446744073709551615)")},
        {"ping 2^63", withServer(R"(,"ping":9223372036854775808.0)")},
        {"mux a string", withServer(R"(,"muxConcurrency":"4")")},
        {"isGrace a number", withServer(R"(,"isGrace":1)")},
        {"isReissueMarker a string", withServer(R"(,"isReissueMarker":"true")")},
        {"alpn a string", withServer(R"(,"alpn":"h2")")},
        {"alpn item a number", withServer(R"(,"alpn":["h2",2])")},
        {"security a number", withServer(R"(,"security":1)")},
        {"xhttpParams an array", withServer(R"(,"xhttpParams":[])")},
        {"wsParams path a number", withServer(R"(,"wsParams":{"path":1})")},
        {"fragmentParams interval a bool", withServer(R"(,"fragmentParams":{"interval":false})")},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_THROW(readKey(text), JsonFormatError) << name;
    }
    // The other end of the range: -2^63 is the lowest 64-bit value and must still be read,
    // although +2^63 is refused above.
    EXPECT_NO_THROW(readKey(withServer(R"(,"ping":-9223372036854775808)")));
}

TEST(VpnKeyJson, ExactTextOfFullServer) {
    // Here the edge values of fullServer appear in the text itself: the big priority with all its
    // digits, the empty fingerprint as "", the Cyrillic title as plain UTF-8 and the unset ws host
    // as null inside its object.
    EXPECT_EQ(fullServer().toJson().dump(),
              R"({"staticLink":"vless://full","title":"Полный","address":"2001:db8::1","port":65535,"uuid":"uuid",)"
              R"("publicKey":"pbk","shortId":"sid","sni":"sni","security":"tls","alpn":["h2","http/1.1"],)"
              R"("fingerprint":"","flow":"xtls-rprx-vision","type":"xhttp",)"
              R"("xhttpParams":{"mode":"auto","path":"/p","host":"h"},"wsParams":{"path":"/","host":null},)"
              R"("fragmentParams":{"packets":"tlshello","length":"1-3","interval":"0"},"muxConcurrency":-1,)"
              R"("ping":99999999,"group":"g","autoPriority":9007199254740993,"isGrace":true,"isReissueMarker":true})");
}

// A message is the type, a dot, the member and the reason. A value that is no object at all is
// named by its type alone, so a bad list entry reads "VlessStatic: not an object" without its
// position.
TEST(VpnKeyJson, ReaderErrorsNameTheMember) {
    const std::string server = R"({"staticLink":"l","title":"s","address":"a","port":443,"uuid":"u")";
    auto withServer = [&](const std::string& extra) {
        return R"({"id":"k","title":"t","vlessStatics":[)" + server + extra + "}]}";
    };
    // Where the name comes from depends on the depth of the error. A wrong member inside wsParams
    // is reported as WsParams.host, but a fragmentParams that is a string belongs to the server,
    // as VlessStatic.fragmentParams. In the case with port 1e6 the uuid is missing as well; the
    // port comes first in field order, so it is the one reported.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"[1]", "VpnKey: not an object"},
        {R"({"title":"t"})", "VpnKey.id: missing"},
        {R"({"id":"k","title":5})", "VpnKey.title: not a string"},
        {R"({"id":"k","title":"t","vlessStatics":{}})", "VpnKey.vlessStatics: not an array"},
        {R"({"id":"k","title":"t","vlessStatics":[1]})", "VlessStatic: not an object"},
        {R"({"id":"k","title":"t","overrideSni":1})", "VpnKey.overrideSni: not a string"},
        {R"({"id":"k","title":"t","autoVlessStatic":[]})", "VpnKey.autoVlessStatic: not an object"},
        {R"({"id":"k","title":"t","addedAt":"yesterday"})", "VpnKey.addedAt: not a time"},
        {R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","uuid":"u"}]})",
         "VlessStatic.port: missing"},
        {R"({"id":"k","title":"t","vlessStatics":[{"staticLink":"l","title":"s","address":"a","port":1e6}]})",
         "VlessStatic.port: number out of range"},
        {withServer(R"(,"ping":"1")"), "VlessStatic.ping: not a number"},
        {withServer(R"(,"isGrace":0)"), "VlessStatic.isGrace: not a boolean"},
        {withServer(R"(,"alpn":["h2",2])"), "VlessStatic.alpn: item not a string"},
        {withServer(R"(,"alpn":{})"), "VlessStatic.alpn: not an array"},
        {withServer(R"(,"wsParams":{"host":1})"), "WsParams.host: not a string"},
        {withServer(R"(,"fragmentParams":"x")"), "VlessStatic.fragmentParams: not an object"},
        // The first broken member in field order is the one named.
        {withServer(R"(,"type":1,"sni":1)"), "VlessStatic.sni: not a string"},
    };
    for (const auto& [text, message] : cases) {
        try {
            readKey(text);
            // Reached only when readKey returns. Without it, a text that is wrongly accepted would
            // pass the test unnoticed.
            ADD_FAILURE() << "read: " << text;
        } catch (const JsonFormatError& e) {
            // Compares the characters; EXPECT_EQ on two const char* would compare the addresses.
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

TEST(VpnKeyJson, TextFormOfKey) {
    const VpnKey key({.id = "k",
                      .title = "t",
                      .vlessStatics = {VlessStatic({.staticLink = "l", .title = "s", .address = "a", .port = 1,
                                                    .uuid = "u", .wsParams = WsParams({.path = "/"}),
                                                    .fragmentParams = FragmentParams({.length = "1-3"})})},
                      .addedAt = DateTime::fromMicrosecondsSinceEpoch(1714557600123000, true),
                      .accountKeyType = "premium"});
    // The servers of the list are printed in full inside the key. An empty overrideSni leaves
    // nothing between the colon and the comma, whereas unset members say null.
    EXPECT_EQ(key.toString(),
              "VpnKey(id: k, title: t, subscriptionLink: null, vlessStatics: [VlessStatic(staticLink: l, title: s, "
              "address: a, port: 1, uuid: u, publicKey: null, shortId: null, sni: null, security: reality, "
              "alpn: null, fingerprint: chrome, flow: null, type: tcp, xhttpParams: null, "
              "wsParams: WsParams(path: /, host: null), "
              "fragmentParams: FragmentParams(packets: null, length: 1-3, interval: null), muxConcurrency: null, "
              "ping: null, group: null, autoPriority: null, isGrace: false, isReissueMarker: false)], "
              "overrideSni: , autoVlessStatic: null, currentVlessStatic: null, addedAt: 2024-05-01T10:00:00.123Z, "
              "updatedAt: null, reissuedAt: null, accountKeyType: premium)");
}

// A field added to one of these types stops the build here. After the number is raised, the
// matching sweep below still fails until it has a row for the new field, because
// expectEveryFieldCounts compares the number of rows with the same count.
static_assert(value_fields::memberCount<VlessStatic::Fields>() == 22);
static_assert(value_fields::memberCount<VpnKey::Fields>() == 11);
static_assert(value_fields::memberCount<XhttpParams::Fields>() == 3);
static_assert(value_fields::memberCount<WsParams::Fields>() == 2);
static_assert(value_fields::memberCount<FragmentParams::Fields>() == 3);

// Each row changes one field of fullServer and must show in equality, text, hash and JSON, then
// survive a round trip. A field forgotten in any of them fails under its name. The new value has
// to differ from the one in fullServer, or the row fails by itself.
TEST(VpnKeyJson, EveryServerFieldCounts) {
    const VlessStatic base = fullServer();
    test::expectEveryFieldCounts<VlessStatic>(
        base,
        {
            {"staticLink", base.withStaticLink("vless://changed")},
            {"title", base.withTitle("Другой")},
            {"address", base.withAddress("example.org")},
            {"port", base.withPort(1)},
            {"uuid", base.withUuid("uuid2")},
            {"publicKey", base.withPublicKey(std::nullopt)},
            {"shortId", base.withShortId("sid2")},
            {"sni", base.withSni(std::nullopt)},
            {"security", base.withSecurity("reality")},
            {"alpn", base.withAlpn(std::vector<std::string>{"h2"})},
            {"fingerprint", base.withFingerprint("chrome")},
            {"flow", base.withFlow(std::nullopt)},
            {"type", base.withType("ws")},
            {"xhttpParams", base.withXhttpParams(std::nullopt)},
            {"wsParams", base.withWsParams(WsParams({.path = "/", .host = "h"}))},
            {"fragmentParams", base.withFragmentParams(std::nullopt)},
            {"muxConcurrency", base.withMuxConcurrency(8)},
            {"ping", base.withPing(std::nullopt)},
            {"group", base.withGroup("g2")},
            {"autoPriority", base.withAutoPriority(1)},
            {"isGrace", base.withIsGrace(false)},
            {"isReissueMarker", base.withIsReissueMarker(false)},
        },
        value_fields::memberCount<VlessStatic::Fields>());
}

// Some rows change as little as possible. addedAt moves by one microsecond, from 123456 to 123457,
// so a form cut to milliseconds would fail. currentVlessStatic differs only in its ping, so the
// nested server has to be compared and written in full.
TEST(VpnKeyJson, EveryKeyFieldCounts) {
    const VpnKey base = fullKey();
    test::expectEveryFieldCounts<VpnKey>(
        base,
        {
            {"id", base.withId("id2")},
            {"title", base.withTitle("t2")},
            {"subscriptionLink", base.withSubscriptionLink(std::nullopt)},
            {"vlessStatics", base.withVlessStatics({})},
            {"overrideSni", base.withOverrideSni("")},
            {"autoVlessStatic", base.withAutoVlessStatic(std::nullopt)},
            {"currentVlessStatic", base.withCurrentVlessStatic(fullServer().withPing(5))},
            {"addedAt", base.withAddedAt(DateTime::fromMicrosecondsSinceEpoch(1714557600123457, false))},
            // The same instant as a local time.
            {"updatedAt", base.withUpdatedAt(base.updatedAt()->toLocal())},
            {"reissuedAt", base.withReissuedAt(std::nullopt)},
            {"accountKeyType", base.withAccountKeyType(std::nullopt)},
        },
        value_fields::memberCount<VpnKey::Fields>());
}

// Covers the small parameter blocks on their own. Clearing the path of ws leaves both its fields
// null, and the object must still read back as an equal value. Host and interval change to an
// empty string, which has to stay a value and not become null.
TEST(VpnKeyJson, EveryParameterFieldCounts) {
    const XhttpParams xhttp({.mode = "auto", .path = "/p", .host = "h"});
    test::expectEveryFieldCounts<XhttpParams>(
        xhttp, {{"mode", xhttp.withMode(std::nullopt)}, {"path", xhttp.withPath("/q")}, {"host", xhttp.withHost("")}},
        value_fields::memberCount<XhttpParams::Fields>());
    const WsParams ws({.path = "/", .host = std::nullopt});
    test::expectEveryFieldCounts<WsParams>(ws, {{"path", ws.withPath(std::nullopt)}, {"host", ws.withHost("h")}},
                                           value_fields::memberCount<WsParams::Fields>());
    const FragmentParams fragment({.packets = "tlshello", .length = "1-3", .interval = "0"});
    test::expectEveryFieldCounts<FragmentParams>(fragment,
                                                 {{"packets", fragment.withPackets("1-1")},
                                                  {"length", fragment.withLength(std::nullopt)},
                                                  {"interval", fragment.withInterval("")}},
                                                 value_fields::memberCount<FragmentParams::Fields>());
}

using VpnKeyJsonTimes = test::BerlinTimeZone;

// Texts without an offset depend on the zone of the process, so the expected values hold only with
// the fixture's Berlin time. Ten o'clock in January is 09:00 UTC, in July 08:00 UTC, and a date
// alone is local midnight. A time with an offset counts as UTC after conversion: 10:00+03:00 is
// 07:00 UTC.
TEST_F(VpnKeyJsonTimes, ReadInEveryIsoForm) {
    struct Case {
        const char* text;
        std::int64_t micros;
        bool utc;
    };
    // Berlin: +01:00 in winter, +02:00 in summer.
    const std::vector<Case> cases = {
        {"2024-01-15T10:00:00.000", 1705309200000000, false},
        {"2024-07-15T10:00:00.000", 1721030400000000, false},
        {"2024-07-15T10:00:00.123456Z", 1721037600123456, true},
        {"2024-07-15T10:00:00Z", 1721037600000000, true},
        {"2024-07-15 10:00:00+03:00", 1721026800000000, true},
        {"2024-07-15", 1720994400000000, false},
    };
    for (const auto& c : cases) {
        // The raw string ends just after the opening quote of addedAt; the last piece closes the
        // quote and the object.
        const VpnKey key = readKey(std::string(R"({"id":"k","title":"t","addedAt":")") + c.text + "\"}");
        // Stops the test if the time is missing, since the next lines read through it.
        ASSERT_TRUE(key.addedAt()) << c.text;
        EXPECT_EQ(key.addedAt()->microsecondsSinceEpoch(), c.micros) << c.text;
        EXPECT_EQ(key.addedAt()->isUtc(), c.utc) << c.text;
    }
}

}  // namespace
}  // namespace tovra
