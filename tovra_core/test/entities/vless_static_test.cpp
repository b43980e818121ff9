/*
 * Checks how a VlessStatic is identified, copied, compared and printed, mostly on variants made
 * from one reality server with the with... methods. The tag comes first: a short digest of the
 * dial identity that has to stay the same when only labels or measurements change, also when two
 * threads ask for it at once. matchIn builds on that, falling back to the tag when the link text
 * no longer matches. The rest covers equality, hashing, the text form, the holder of optional
 * parameter blocks and the rule that turns a measured delay into a ping.
 */
#include "entities/vless_static.h"
#include "entities/value_fields_json.h"
#include "value_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace tovra {
namespace {

// Leaves security, fingerprint and type unset, so tests built on it also depend on the defaults
// reality, chrome and tcp. The first known tag below includes those three, so changing a default
// changes that tag.
VlessStatic realityServer() {
    return VlessStatic({.staticLink = "vless://11111111-2222-3333-4444-555555555555@example.com:443#A",
                        .title = "A",
                        .address = "example.com",
                        .port = 443,
                        .uuid = "11111111-2222-3333-4444-555555555555",
                        .publicKey = "PBK",
                        .shortId = "ab12",
                        .sni = "sni.example",
                        .flow = "xtls-rprx-vision"});
}

// Known answers: the SHA-1 of the dial identity, computed with sha1sum.
TEST(VlessStaticTag, KnownAnswers) {
    // The tags are fixed text on purpose. A change to the field order, the separator or a default
    // would change the tag of an existing server, and a test that recomputed the digest with the
    // same code would not notice.
    struct Case {
        const char* name;
        VlessStatic server;
        const char* tag;
    };
    // The comment above each case is the exact text that is hashed. Unset fields keep their place
    // between the bars, and the items of an ALPN list are joined with commas.
    const std::vector<Case> cases = {
        // example.com|443|1111...|reality|sni.example|PBK|ab12|chrome||xtls-rprx-vision|tcp|||||||||
        {"reality tcp", realityServer(), "vless-out-f490f805c1f61e10"},
        // 2001:db8::1|8443|u-1|tls|cdn.example|||firefox|h2,http/1.1||xhttp|auto|/x|h.example||||||8
        {"xhttp with alpn and mux",
         VlessStatic({.staticLink = "x",
                      .title = "x",
                      .address = "2001:db8::1",
                      .port = 8443,
                      .uuid = "u-1",
                      .sni = "cdn.example",
                      .security = "tls",
                      .alpn = std::vector<std::string>{"h2", "http/1.1"},
                      .fingerprint = "firefox",
                      .type = "xhttp",
                      .xhttpParams = XhttpParams({.mode = "auto", .path = "/x", .host = "h.example"}),
                      .muxConcurrency = 8}),
         "vless-out-46fdf92a655eaa65"},
        // сервер.рф|80|u|reality||||chrome|||ws||||/ws|сервер.рф|1|10-20|5|
        {"ws with fragment, non-ASCII host",
         VlessStatic({.staticLink = "y",
                      .title = "y",
                      .address = "сервер.рф",
                      .port = 80,
                      .uuid = "u",
                      .type = "ws",
                      .wsParams = WsParams({.path = "/ws", .host = "сервер.рф"}),
                      .fragmentParams = FragmentParams({.packets = "1", .length = "10-20", .interval = "5"})}),
         "vless-out-157cd0155085d9a8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.server.tag(), c.tag) << c.name;
        EXPECT_EQ(c.server.tag(), c.tag) << c.name << " (second call, from the cache)";
        // uncachedTag has to agree with tag, or the result would depend on whether the identity
        // had been asked for before.
        EXPECT_EQ(c.server.uncachedTag(), c.tag) << c.name << " (without the cache)";
    }
}

// The cases touch each of the 22 server fields. Seven of them, such as title, ping and group,
// leave the tag alone, so a renamed or newly measured server is still the same one. The other
// fifteen change how the server is dialled and must change it.
TEST(VlessStaticTag, ChangesOnlyWithTheDialIdentity) {
    const VlessStatic base = realityServer();
    struct Case {
        const char* change;
        VlessStatic changed;
        bool sameTag;
    };
    const std::vector<Case> cases = {
        {"title", base.withTitle("Renamed"), true},
        {"link text", base.withStaticLink(base.staticLink() + "&x=1"), true},
        {"ping", base.withPing(42), true},
        {"group", base.withGroup("gaming"), true},
        {"priority", base.withAutoPriority(1), true},
        {"grace", base.withIsGrace(true), true},
        {"reissue marker", base.withIsReissueMarker(true), true},
        {"port", base.withPort(8443), false},
        {"user id", base.withUuid("other"), false},
        {"address", base.withAddress("example.org"), false},
        {"server name", base.withSni("other.example"), false},
        {"server name cleared", base.withSni(std::nullopt), false},
        {"security", base.withSecurity("tls"), false},
        {"public key", base.withPublicKey("OTHER"), false},
        {"short id", base.withShortId("cd34"), false},
        {"fingerprint", base.withFingerprint("safari"), false},
        {"alpn", base.withAlpn(std::vector<std::string>{"h2"}), false},
        {"flow", base.withFlow(std::nullopt), false},
        {"type", base.withType("ws"), false},
        {"xhttp path", base.withXhttpParams(XhttpParams({.path = "/p"})), false},
        {"ws host", base.withWsParams(WsParams({.host = "h"})), false},
        {"fragment", base.withFragmentParams(FragmentParams({.interval = "5"})), false},
        {"mux", base.withMuxConcurrency(4), false},
    };
    // Comparing the equality with sameTag checks both directions in one line: a label that leaks
    // into the identity fails, and so does a dial field that is left out of it.
    for (const auto& c : cases) {
        EXPECT_EQ(c.changed.tag() == base.tag(), c.sameTag) << c.change;
    }
}

TEST(VlessStaticTag, EmptyAlpnListAndParamFieldsOrderMatter) {
    const VlessStatic base = realityServer();
    // An empty list writes like no list; values in different parameter
    // fields must not collide.
    EXPECT_EQ(base.withAlpn(std::vector<std::string>{}).tag(), base.tag());
    // The same text "a" stands once as the mode and once as the path. The identity keeps a place
    // for each, so it reads a|| in one case and |a| in the other. Without the empty places both
    // would hash alike.
    EXPECT_NE(base.withXhttpParams(XhttpParams({.mode = "a"})).tag(),
              base.withXhttpParams(XhttpParams({.path = "a"})).tag());
    // The prefix vless-out- has 10 characters and 16 hex digits follow, which makes 26.
    EXPECT_EQ(base.tag().size(), 26u);
}

// Keys are merged on the thread pool while the loop asks for tags too.
TEST(VlessStaticTag, ThreadsAskingAtOnceGetTheDigestOfTheirIdentity) {
    // Works the tag out from dialIdentity without calling tag, so a value that the cache mixed up
    // between two identities shows as a difference.
    const auto expected = [](const VlessStatic& server) {
        const std::string identity = server.dialIdentity();
        return "vless-out-" + QCryptographicHash::hash(QByteArray::fromStdString(identity), QCryptographicHash::Sha1)
                                  .toHex()
                                  .left(16)
                                  .toStdString();
    };
    // Counts mismatches instead of asserting in the loop. Each thread gets a counter of its own,
    // so the plain int needs no lock as long as it is read after the join.
    const auto ask = [&](int first, int count, int& wrong) {
        for (int n = first; n < first + count; ++n) {
            // The address carries n, so each n gives another identity. The remainder keeps the
            // port within 0 to 65535 should the range ever grow; with n below 30000 it changes
            // nothing.
            const VlessStatic server = realityServer().withPort(n % 65536).withAddress("t" + std::to_string(n));
            if (server.tag() != expected(server)) ++wrong;
        }
    };
    int wrongA = 0;
    int wrongB = 0;
    // The ranges overlap: one thread asks for 0 to 19999, the other for 10000 to 29999. The 10000
    // identities in the middle are asked for by both, the rest by one thread alone.
    std::thread a(ask, 0, 20000, std::ref(wrongA));
    std::thread b(ask, 10000, 20000, std::ref(wrongB));
    a.join();
    b.join();
    EXPECT_EQ(wrongA + wrongB, 0);
}

TEST(VlessStaticMatchIn, FindsByLinkThenByTag) {
    const VlessStatic pinned = realityServer();
    // Same dial identity but another link text, so only the tag can find it. The new title and
    // ping also show that matchIn returns the entry from the list, not the pinned value passed in.
    const VlessStatic renamed = pinned.withStaticLink(pinned.staticLink() + "-renamed").withTitle("B").withPing(7);
    const VlessStatic otherPort = pinned.withPort(444).withStaticLink("vless://other");
    // The opposite case: the link text of the pin, but port 444 and therefore another tag.
    const VlessStatic sameLinkOtherServer = otherPort.withStaticLink(pinned.staticLink());

    EXPECT_EQ(VlessStatic::matchIn({otherPort, renamed}, pinned), renamed);
    // The link text wins over an earlier server with the same tag.
    EXPECT_EQ(VlessStatic::matchIn({renamed, sameLinkOtherServer}, pinned), sameLinkOtherServer);
    // No match, no pin and an empty list all give nullopt; matchIn doesn't fall back to the first
    // server.
    EXPECT_EQ(VlessStatic::matchIn({otherPort}, pinned), std::nullopt);
    EXPECT_EQ(VlessStatic::matchIn({pinned}, std::nullopt), std::nullopt);
    EXPECT_EQ(VlessStatic::matchIn({}, pinned), std::nullopt);
}

// The accepted titles share the stem "оптимальн", in any letter case and also after other text.
// The shorter "оптима" and the Latin "Optimal" are refused. Lowering only ASCII letters would fail
// on the Cyrillic capitals.
TEST(VlessStatic, IsOptimalIgnoresLetterCase) {
    struct Case {
        const char* title;
        bool optimal;
    };
    const std::vector<Case> cases = {
        {"Оптимальный", true},   {"ОПТИМАЛЬНАЯ локация", true}, {"⚡ оптимальн", true},
        {"оПтИмАлЬнЫй", true},   {"Optimal", false},            {"оптима", false},
        {"", false},             {"Германия", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realityServer().withTitle(c.title).isOptimal(), c.optimal) << c.title;
    }
}

// Passing nullopt to a with... method clears that field, while fields that are not named keep
// their value. A copy that took nullopt for "not given" would fail on the second check.
TEST(VlessStatic, CopyWithKeepsOrClearsOptionalFields) {
    const VlessStatic base = realityServer().withPing(10);
    EXPECT_EQ(base.withTitle("T").ping(), 10);
    EXPECT_EQ(base.withPing(std::nullopt).ping(), std::nullopt);
    EXPECT_EQ(base.withPing(std::nullopt).sni(), "sni.example");
    EXPECT_EQ(base.ping(), 10) << "the original stays unchanged";
}

TEST(VlessStatic, EqualityAndHashCoverEveryField) {
    const VlessStatic base = realityServer();
    EXPECT_EQ(base, realityServer());
    EXPECT_EQ(base.hash(), realityServer().hash());
    EXPECT_EQ(std::hash<VlessStatic>{}(base), base.hash());
    // A sample of fields, including two where null and empty are easily confused: an empty ALPN
    // list and a WsParams with nothing set. The sweep over all fields is EveryServerFieldCounts in
    // the key's JSON tests.
    const std::vector<VlessStatic> different = {
        base.withPing(1),
        base.withAlpn(std::vector<std::string>{}),  // an empty list is not a null list
        base.withIsGrace(true),
        base.withTitle("other"),
        base.withWsParams(WsParams()),
    };
    for (const auto& d : different) {
        EXPECT_NE(d, base) << d.toString();
        // Unequal values may share a hash in general, but for these fixed ones a match would point
        // to a field that the hash leaves out.
        EXPECT_NE(d.hash(), base.hash()) << d.toString();
    }
}

TEST(VlessStatic, TextForm) {
    const VlessStatic s({.staticLink = "vless://u@h:1",
                         .title = "h",
                         .address = "h",
                         .port = 1,
                         .uuid = "u",
                         .alpn = std::vector<std::string>{"h2", "http/1.1"},
                         .xhttpParams = XhttpParams({.mode = "auto"}),
                         .ping = 5});
    // Unset fields print as null, defaults print like given values, and strings stand without
    // quotes. A new field or another field order changes this text.
    EXPECT_EQ(s.toString(),
              "VlessStatic(staticLink: vless://u@h:1, title: h, address: h, port: 1, uuid: u, publicKey: null, "
              "shortId: null, sni: null, security: reality, alpn: [h2, http/1.1], fingerprint: chrome, flow: null, "
              "type: tcp, xhttpParams: XhttpParams(mode: auto, path: null, host: null), wsParams: null, "
              "fragmentParams: null, muxConcurrency: null, ping: 5, group: null, autoPriority: null, "
              "isGrace: false, isReissueMarker: false)");
}

// Held apart, a server's optional settings read, compare, hash, print and
// write as the std::optional of the same value would.
TEST(SharedOptional, BehavesAsTheOptionalOfItsValue) {
    // From null to two fields set. The first two matter most: a block that is present but has
    // nothing set must not be taken for a missing one.
    const std::vector<std::optional<XhttpParams>> values = {
        std::nullopt, XhttpParams(), XhttpParams({.mode = "auto"}), XhttpParams({.mode = "auto", .path = "/x"})};
    for (const auto& a : values) {
        const SharedOptional<XhttpParams> held(a);
        const std::string name = a ? a->toString() : "nullopt";
        EXPECT_EQ(held.has_value(), a.has_value()) << name;
        EXPECT_EQ(std::optional<XhttpParams>(held), a) << name;
        // None of the values has the host "h", so the result shows whether the fallback was used.
        EXPECT_EQ(held.value_or(XhttpParams({.host = "h"})), a.value_or(XhttpParams({.host = "h"}))) << name;
        EXPECT_EQ(hashing::of(held), hashing::of(a)) << name;
        EXPECT_EQ(text_form::value(held), text_form::value(a)) << name;
        EXPECT_EQ(value_fields::json_detail::write(held), value_fields::json_detail::write(a)) << name;
        EXPECT_EQ(held == std::nullopt, !a) << name;
        if (a) EXPECT_EQ(held.value(), *a);
        else EXPECT_THROW(static_cast<void>(held.value()), std::bad_optional_access);
        // Both holders are built separately, so the pairs where a and b are the same entry are
        // equal only if the contents are compared, not the addresses.
        for (const auto& b : values) EXPECT_EQ(held == SharedOptional<XhttpParams>(b), a == b) << name;
    }
    // A copy given another value leaves the original as it was.
    const VlessStatic with = realityServer().withXhttpParams(XhttpParams({.mode = "auto"}));
    // Copies may share the held block, so setting a new one has to replace it in the copy rather
    // than write into it.
    const VlessStatic changed = with.withXhttpParams(XhttpParams({.mode = "packet-up"}));
    EXPECT_EQ(with.xhttpParams()->mode(), "auto");
    EXPECT_EQ(changed.xhttpParams()->mode(), "packet-up");
    EXPECT_EQ(with.withXhttpParams(std::nullopt).xhttpParams(), std::nullopt);
}

TEST(VlessStaticPing, FromDelayIsHalfRoundedDownAndDeadForNoAnswer) {
    struct Row {
        std::int64_t delay;
        std::int64_t ping;
    };
    // Halving drops the remainder, so 81 gives 40. The limits are tested on the delay before
    // halving: kDeadPing itself would otherwise become 49999999 and pass for a live server, and -1
    // would become 0, the best ping there is.
    const Row rows[] = {
        {0, 0}, {1, 0}, {81, 40}, {80, 40}, {99999997, 49999998}, {99999998, 49999999},
        {VlessStatic::kDeadPing, VlessStatic::kDeadPing}, {VlessStatic::kDeadPing + 1, VlessStatic::kDeadPing},
        {-1, VlessStatic::kDeadPing},
    };
    for (const auto& row : rows) EXPECT_EQ(VlessStatic::pingFromDelay(row.delay), row.ping) << row.delay;
}

}  // namespace
}  // namespace tovra
