/*
 * Pins the reading of server links and subscription bodies by comparing parser output with literal
 * expectations. Single links go through parseUrl in tables of accepted and refused input, where an
 * accepted row looks at one field. Bodies go through parseSubscription, with separate tests for
 * plain text, Base64 text, text that fails to decode, and the choice between the two forms. The
 * link constants and small helpers are shared by these tests, and titles represent whole servers
 * where only selection and order matter.
 */
#include "parser/vless_parser.h"

#include "../entities/value_printers.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovra {
namespace {

// Host letters in upper case and a percent-encoded UTF-8 title make the parsed values differ from
// the link text, so a parser that merely copied them would fail.
const std::string kLink =
    "vless://11111111-2222-3333-4444-555555555555@Example.COM:443?type=tcp&security=reality&pbk=PBK&sid=ab"
    "&sni=sni.example&fp=firefox&flow=xtls-rprx-vision#%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F";

TEST(VlessParserUrl, ReadsEveryField) {
    const auto s = VlessParser::parseUrl("  \t" + kLink + " \r\n");
    ASSERT_TRUE(s);
    // The host is expected in two forms: staticLink keeps the trimmed link exactly as written,
    // with Example.COM, while address is in lower case.
    EXPECT_EQ(*s, VlessStatic({.staticLink = kLink,
                               .title = "Германия",
                               .address = "example.com",
                               .port = 443,
                               .uuid = "11111111-2222-3333-4444-555555555555",
                               .publicKey = "PBK",
                               .shortId = "ab",
                               .sni = "sni.example",
                               .security = "reality",
                               .fingerprint = "firefox",
                               .flow = "xtls-rprx-vision",
                               .type = "tcp"}));
}

TEST(VlessParserUrl, MinimalLinkGetsDefaults) {
    const auto s = VlessParser::parseUrl("vless://u@h:1");
    ASSERT_TRUE(s);
    // Fields left out here take the defaults of VlessStatic, so comparing whole objects makes the
    // parser agree with them. With no fragment, the title is the host, h.
    EXPECT_EQ(*s, VlessStatic({.staticLink = "vless://u@h:1", .title = "h", .address = "h", .port = 1, .uuid = "u"}));
}

// One field of the server read from a link, for the tables below.
using Field = std::function<std::string(const VlessStatic&)>;

// Brackets keep an empty value apart from a missing one: sni= gives <> while a link without sni
// gives null.
std::string opt(const std::optional<std::string>& v) { return v ? "<" + *v + ">" : "null"; }
std::string optInt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Query and fragment decode differently: + is a space in a query value but stays + in a title. A
// title with a broken escape, such as 100%, and a value whose bytes are not UTF-8, such as %FF,
// are kept as written. User info is not decoded and ends at the last @, so a@b@h:1 has the user
// a@b, while the title starts at the first #.
TEST(VlessParserUrl, FieldRules) {
    const Field title = [](const VlessStatic& s) { return s.title(); };
    const Field address = [](const VlessStatic& s) { return s.address(); };
    const Field port = [](const VlessStatic& s) { return std::to_string(s.port()); };
    const Field uuid = [](const VlessStatic& s) { return s.uuid(); };
    const Field security = [](const VlessStatic& s) { return s.security(); };
    const Field type = [](const VlessStatic& s) { return s.type(); };
    const Field fp = [](const VlessStatic& s) { return s.fingerprint(); };
    const Field sni = [](const VlessStatic& s) { return opt(s.sni()); };
    const Field flow = [](const VlessStatic& s) { return opt(s.flow()); };
    const Field group = [](const VlessStatic& s) { return opt(s.group()); };
    // Integers may carry a sign, outer spaces or a hex prefix, so 0x1F is 31 and -0x10 is -16.
    // They must fit 64 signed bits: 9223372036854775807 is read, while one more gives null instead
    // of wrapping or clamping.
    const Field prio = [](const VlessStatic& s) { return optInt(s.autoPriority()); };
    const Field mux = [](const VlessStatic& s) { return optInt(s.muxConcurrency()); };
    // Grace needs the value true, in any letter case and with outer spaces allowed, so =1 gives
    // false. The reissue marker below goes by presence alone: even =0 gives true.
    const Field grace = [](const VlessStatic& s) { return s.isGrace() ? "true" : "false"; };
    const Field reissue = [](const VlessStatic& s) { return s.isReissueMarker() ? "true" : "false"; };
    // Each entry gets its own brackets, so a dropped blank shows: h2,%20,http/1.1 gives
    // <h2><http/1.1> with nothing between.
    const Field alpn = [](const VlessStatic& s) {
        // The explicit std::string gives both returns one type, which the deduced return type of a
        // lambda requires.
        if (!s.alpn()) return std::string("null");
        std::string out;
        for (const auto& a : *s.alpn()) out += "<" + a + ">";
        return out;
    };
    const Field xhttp = [](const VlessStatic& s) {
        return s.xhttpParams() ? s.xhttpParams()->toString() : std::string("null");
    };
    const Field ws = [](const VlessStatic& s) { return s.wsParams() ? s.wsParams()->toString() : std::string("null"); };

    struct Case {
        std::string link;
        Field field;
        std::string expected;
    };
    // Absent and empty differ by field: no fp gives chrome but fp= gives an empty string, while
    // security falls back to reality when missing, empty or none. Transport records need the exact
    // lower-case type, so type=WS keeps its text yet yields no WsParams. For ws, a missing host is
    // taken from sni and a missing path becomes /.
    const std::vector<Case> cases = {
        // Host, port and user info.
        {"vless://u@HOST.Example:443", address, "host.example"},
        {"vless://u@[2001:DB8::1]:443", address, "2001:db8::1"},
        {"vless://u@[::ffff:1.2.3.4]:443", address, "::ffff:1.2.3.4"},
        {"vless://u@[::ffff:0.10.200.255]:443", address, "::ffff:0.10.200.255"},
        {"vless://u@[1:2:3:4:5:6:7::]:443", address, "1:2:3:4:5:6:7::"},
        {"vless://u@[1::3:4:5:6:7:8]:443", address, "1::3:4:5:6:7:8"},
        {"vless://u@192.168.0.1:443", address, "192.168.0.1"},
        {"vless://u@XN--E1AFMKFD.xn--p1ai:443", address, "xn--e1afmkfd.xn--p1ai"},
        {"vless://u@h:0443", port, "443"},
        {"vless://u@h:65535", port, "65535"},
        {"vless://u%40x:pw@h:1", uuid, "u%40x:pw"},
        {"vless://a@b@h:1", uuid, "a@b"},
        {"vless://u@h:1/some/path?type=ws", type, "ws"},
        // Title.
        {"vless://u@h:1#My%20Server", title, "My Server"},
        {"vless://u@h:1#My Server", title, "My Server"},
        {"vless://u@h:1#a+b", title, "a+b"},
        {"vless://u@h:1#%FF%FE", title, "%FF%FE"},
        {"vless://u@h:1#100%", title, "100%"},
        {"vless://u@h:1#50%25 off", title, "50% off"},
        {"vless://u@h:1#a#b", title, "a#b"},
        {"vless://u@h:1#🇩🇪 Berlin", title, "🇩🇪 Berlin"},
        {"vless://u@Host:1#", title, "host"},
        {"vless://u@Host:1", title, "host"},
        // Security, type, fingerprint.
        {"vless://u@h:1?security=TLS", security, "tls"},
        {"vless://u@h:1?security=tls", security, "tls"},
        {"vless://u@h:1?security=none", security, "reality"},
        {"vless://u@h:1?security=", security, "reality"},
        {"vless://u@h:1", security, "reality"},
        {"vless://u@h:1?type=WS", type, "WS"},
        {"vless://u@h:1?type=", type, ""},
        {"vless://u@h:1?fp=", fp, ""},
        {"vless://u@h:1?fp", fp, ""},
        {"vless://u@h:1", fp, "chrome"},
        {"vless://u@h:1?sni=", sni, "<>"},
        {"vless://u@h:1?sni=a%2Eb+c", sni, "<a.b c>"},
        {"vless://u@h:1?SNI=x", sni, "null"},
        {"vless://u@h:1?sni=a&sni=b", sni, "<b>"},
        {"vless://u@h:1?=x&flow=f", flow, "<f>"},
        {"vless://u@h:1?flow=%FF", flow, "<%FF>"},
        {"vless://u@h:1?flow=a b", flow, "<a b>"},
        // Transport records.
        {"vless://u@h:1?type=xhttp&mode=auto&path=%2Fx&host=h.example", xhttp,
         "XhttpParams(mode: auto, path: /x, host: h.example)"},
        {"vless://u@h:1?type=xhttp", xhttp, "XhttpParams(mode: null, path: null, host: null)"},
        {"vless://u@h:1?type=XHTTP&mode=auto", xhttp, "null"},
        {"vless://u@h:1?type=ws&path=/x&host=h", ws, "WsParams(path: /x, host: h)"},
        {"vless://u@h:1?type=ws&sni=s", ws, "WsParams(path: /, host: s)"},
        {"vless://u@h:1?type=ws", ws, "WsParams(path: /, host: null)"},
        {"vless://u@h:1?type=WS&path=/x", ws, "null"},
        {"vless://u@h:1?type=ws", xhttp, "null"},
        // ALPN.
        {"vless://u@h:1?alpn=h2,%20,http/1.1", alpn, "<h2><http/1.1>"},
        {"vless://u@h:1?alpn=h2%2Chttp%2F1.1", alpn, "<h2><http/1.1>"},
        {"vless://u@h:1?alpn=", alpn, "null"},
        {"vless://u@h:1?alpn=,,", alpn, "null"},
        {"vless://u@h:1", alpn, "null"},
        // Lenient integers.
        {"vless://u@h:1?x-tovra-prio=2", prio, "2"},
        {"vless://u@h:1?x-tovra-prio=+3", prio, "3"},
        {"vless://u@h:1?x-tovra-prio=-1", prio, "-1"},
        {"vless://u@h:1?x-tovra-prio=%20%207%20", prio, "7"},
        {"vless://u@h:1?x-tovra-prio=0x1F", prio, "31"},
        {"vless://u@h:1?x-tovra-prio=-0x10", prio, "-16"},
        {"vless://u@h:1?x-tovra-prio=abc", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=1.5", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=0x", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=1 2", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=9223372036854775807", prio, "9223372036854775807"},
        {"vless://u@h:1?x-tovra-prio=-9223372036854775808", prio, "-9223372036854775808"},
        {"vless://u@h:1?x-tovra-prio=9223372036854775808", prio, "null"},
        {"vless://u@h:1?x-tovra-prio=0x8000000000000000", prio, "null"},
        {"vless://u@h:1?mux=8", mux, "8"},
        {"vless://u@h:1?mux=eight", mux, "null"},
        // Private keys.
        {"vless://u@h:1?x-tovra-block=%20%20", group, "null"},
        {"vless://u@h:1?x-tovra-block=", group, "null"},
        {"vless://u@h:1?x-tovra-block=two+words", group, "<two words>"},
        {"vless://u@h:1?x-tovra-block=+gaming+", group, "<gaming>"},
        {"vless://u@h:1?x-tovra-grace=TRUE%20", grace, "true"},
        {"vless://u@h:1?x-tovra-grace=True", grace, "true"},
        {"vless://u@h:1?x-tovra-grace=1", grace, "false"},
        {"vless://u@h:1?x-tovra-grace", grace, "false"},
        {"vless://u@h:1?x-tovra-reissue", reissue, "true"},
        {"vless://u@h:1?x-tovra-reissue=0", reissue, "true"},
        {"vless://u@h:1?x-tovra-reissue-not=1", reissue, "false"},
        {"vless://u@h:1", reissue, "false"},
    };
    for (const auto& c : cases) {
        const auto s = VlessParser::parseUrl(c.link);
        // Ends the test on a refused link, since the next line dereferences the optional; a wrong
        // field value is only reported, and the remaining rows still run.
        ASSERT_TRUE(s) << c.link;
        EXPECT_EQ(c.field(*s), c.expected) << c.link;
    }
}

TEST(VlessParserUrl, RefusedLinks) {
    const std::vector<std::string> cases = {
        "",
        "   ",
        "VLESS://u@h:443",
        "Vless://u@h:443",
        "vmess://u@h:443",
        "vless:/u@h:443",
        "vless://h:443",           // no user info
        "vless://@h:443",          // empty user info
        "vless://u@:443",          // no host
        "vless://u@h",             // no port
        "vless://u@h:",            // empty port
        "vless://u@h:0",           // port 0
        "vless://u@h:65536",       // beyond the port range
        "vless://u@h:99999999999999999999",
        "vless://u@h:44a",
        "vless://u@h:-1",
        "vless://u@h:+443",
        "vless://u@[2001:db8::1:443",  // bracket not closed
        "vless://u@[2001:db8::1]",     // no port
        "vless://u@[not-an-ip]:443",
        "vless://u@[1:2:3:4:5:6:7:8:9]:443",
        // Eight groups leave nothing for "::" to stand for.
        "vless://u@[1:2:3:4::5:6:7:8]:443",
        "vless://u@[1:2:3:4:5:6:7:8::]:443",
        "vless://u@[::1:2:3:4:5:6:7:8]:443",
        "vless://u@[::1:2:3:4:5:6:1.2.3.4]:443",
        "vless://u@[1:::2]:443",
        "vless://u@[2001:db8::1]x:443",
        "vless://u@2001:db8::1:443",  // IPv6 without brackets
        "vless://u@ho st:443",
        "vless://u@h<x>:443",
        "vless://u@h%zz:443",
        // A host is an ASCII registered name, an IPv4 or an IPv6 address.
        "vless://u@[fe80::1%25eth0]:443",  // zone id
        "vless://u@[fe80::1%eth0]:443",
        "vless://u@[fe80::1%25]:443",
        "vless://u@СЕРВЕР.рф:443",  // raw non-ASCII
        "vless://u@пример.рф:443",
        "vless://u@xn--e1afmkfd.рф:443",
        "vless://u@[::ffff:01.2.3.4]:443",  // IPv4 part with a leading zero
        "vless://u@[::ffff:1.2.3.004]:443",
        "vless://u@[::1.2.00.4]:443",
        "vless://u@[v1.fe80::1]:443",  // IPvFuture
        std::string("vless://u@h:443#\xff\xfe"),  // not UTF-8
        std::string("vless://u\xc0\xaf@h:443"),   // overlong form
    };
    for (const auto& link : cases) {
        // Refusal is an empty optional, not an exception, and each row is reported on its own.
        EXPECT_EQ(VlessParser::parseUrl(link), std::nullopt) << link;
    }
}

TEST(VlessParserUrl, TrimsUnicodeWhiteSpaceAndBom) {
    const std::string link = "vless://u@h:1#x";
    // The wrappings are a byte order mark in front, the same mark behind, a no-break space in
    // front with an ideographic space behind, and a run of ASCII white space.
    for (const std::string& wrapped : {"\xEF\xBB\xBF" + link, link + "\xEF\xBB\xBF", "\xC2\xA0" + link + "\xE3\x80\x80",
                                       "\n\r\t\v\f " + link}) {
        const auto s = VlessParser::parseUrl(wrapped);
        ASSERT_TRUE(s) << wrapped;
        // The stored link must be the bare one, so trimming has to come before the link is kept,
        // not just before it is split into fields.
        EXPECT_EQ(s->staticLink(), link);
    }
}

// The default gives the standard alphabet with padding; callers pass options for the URL-safe
// letters or to drop the trailing = signs.
std::string base64(const std::string& text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
    return QByteArray::fromStdString(text).toBase64(options).toStdString();
}

// These three links are 38, 34 and 19 bytes long, and the Base64 tests build on those lengths:
// changing one shifts the padding and wrapping there.
const std::string kA = "vless://a@a.example:443?security=tls#A";
const std::string kB = "vless://b@b.example:8443?type=ws#B";
const std::string kC = "vless://c@[::1]:1#C";

// Comparing titles shows which lines were taken, in what order and how often.
std::vector<std::string> titles(const std::vector<VlessStatic>& servers) {
    std::vector<std::string> out;
    for (const auto& s : servers) out.push_back(s.title());
    return out;
}

TEST(VlessParserSubscription, PlainBodies) {
    using Titles = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string body;
        Titles expected;
    };
    const std::vector<Case> cases = {
        {"CRLF", kA + "\r\n" + kB + "\r\n" + kC, {"A", "B", "C"}},
        {"LF", kA + "\n" + kB + "\n" + kC + "\n", {"A", "B", "C"}},
        {"CR", kA + "\r" + kB + "\r" + kC, {"A", "B", "C"}},
        {"mixed with blank lines", "\n\n" + kA + "\r\n\r\n" + kB + "\r" + kC + "\n\n", {"A", "B", "C"}},
        {"duplicates stay", kA + "\n" + kA, {"A", "A"}},
        {"comments, other schemes and BOM",
         "\xEF\xBB\xBF# servers\nvmess://x\n  " + kA + "  \ntrojan://y@h:1\n\xEF\xBB\xBF" + kB,
         {"A", "B"}},
        {"unreadable link lines skipped", "vless://broken\n" + kA + "\nvless://u@h:0", {"A"}},
        {"only other schemes", "vmess://a\nss://b\ntrojan://c", {}},
        {"empty", "", {}},
        {"only white space", " \r\n\t ", {}},
        {"only unreadable link line", "vless://u@h:0", {}},
        {"link not at line start", "see vless://u@h:1", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(VlessParser::parseSubscription(c.body)), c.expected) << c.name;
    }
}

TEST(VlessParserSubscription, Base64Bodies) {
    const std::string body = kA + "\r\n" + kB + "\r\n" + kC;
    const std::vector<VlessStatic> plain = VlessParser::parseSubscription(body);
    // Guards the comparisons below: if the plain body read as nothing, an equally empty decoded
    // result would pass unnoticed.
    ASSERT_EQ(plain.size(), 3u);

    std::string wrapped;
    const std::string padded = base64(body);
    // The 95 bytes of body encode to 128 characters, so this makes lines of 76 and 52, each ended
    // by a CRLF that the decoder has to drop.
    for (std::size_t i = 0; i < padded.size(); i += 76) wrapped += padded.substr(i, 76) + "\r\n";
    // A body whose encoding uses both URL-safe letters and needs padding.
    const std::string special = kA + "\n" + "vless://u@h:1?sni=~~~~#>>>??";
    // The 67 bytes leave one over after groups of three, so two = signs are omitted. Inside, ~~~
    // becomes fn5- and >>? becomes Pj4_, where the standard alphabet has + and / as last letters.
    const std::string specialUrlSafe = base64(special, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Without such a letter the URL-safe row would exercise just the standard alphabet, so an edit
    // that loses them stops the test here.
    ASSERT_NE(specialUrlSafe.find_first_of("-_"), std::string::npos);

    struct Case {
        const char* name;
        std::string encoded;
        std::string decodedBody;
    };
    const std::vector<Case> cases = {
        {"padded", padded, body},
        {"unpadded", base64(body, QByteArray::OmitTrailingEquals), body},
        {"wrapped at 76", wrapped, body},
        {"surrounded by white space", "\n  " + padded + "\t\n", body},
        {"URL-safe without padding", specialUrlSafe, special},
        {"BOM and unicode spaces inside", "\xEF\xBB\xBF" + padded.substr(0, 8) + "\xE2\x80\x83" + padded.substr(8), body},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VlessParser::tryBase64Decode(c.encoded), c.decodedBody) << c.name;
        // Each row checks the decoder alone first and then the whole way to servers, where the
        // encoded form must give the same list as its decoded text.
        EXPECT_EQ(VlessParser::parseSubscription(c.encoded), VlessParser::parseSubscription(c.decodedBody)) << c.name;
    }
    EXPECT_EQ(VlessParser::parseSubscription(padded), plain);
}

TEST(VlessParserSubscription, Base64Failures) {
    const std::string padded = base64(kA);
    struct Case {
        const char* name;
        std::string text;
    };
    // YWJj decodes to abc and YQ== to a, so the short rows are good Base64 with one defect added.
    // Five characters leave six bits over, too few for a byte. The two UTF-8 rows are well-formed
    // Base64 whose decoded bytes are refused. Empty or blank text counts as a failure, not as an
    // empty result.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"white space only", " \r\n "},
        {"character outside the alphabet", "YWJj*GVm"},
        {"padding inside", "YQ==YWJj"},
        {"three padding characters", "YQ==="},
        {"single leftover character", "YWJjZ"},
        {"invalid UTF-8", base64("vless://u@h:1#\xff")},
        {"surrogate in UTF-8", base64("\xed\xa0\x80")},
        {"non-space non-ASCII", padded + "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VlessParser::tryBase64Decode(c.text), std::nullopt) << c.name;
        // A body that is neither links nor Base64 gives an empty list, the same result as a body
        // without servers.
        EXPECT_TRUE(VlessParser::parseSubscription(c.text).empty()) << c.name;
    }
}

TEST(VlessParserSubscription, PlainLinksWinOverBase64) {
    // "vless" lines that are themselves valid Base64 never get decoded when
    // they read as links; an unreadable plain body still tries its decoding.
    EXPECT_EQ(titles(VlessParser::parseSubscription(kA)), std::vector<std::string>{"A"});
    const std::string encoded = base64(kB);
    // The encoded second line is not decoded by itself. The body as a whole is not Base64 either,
    // because : and @ in the first line are outside the alphabet, so nothing is read.
    EXPECT_EQ(titles(VlessParser::parseSubscription("vless://u@h:0\n" + encoded)), std::vector<std::string>{});
    EXPECT_EQ(titles(VlessParser::parseSubscription(encoded)), std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace tovra
