/*
 * Checks the sing-box configuration text made from a log path, a control port, split-tunnelling
 * settings, the port and account of the hop into Xray, and a secret. The split helper makes the
 * settings, and buildDoc builds with fixed values and parses the result. The golden test compares
 * whole texts, while the others look at single members. Many of them find rules by position: four
 * fixed route rules come first, then the process rule, then the two site rules, so a new fixed
 * rule shifts the indices used here.
 */
#include "config/sing_box_config_builder.h"

#include "config/golden_text.h"

#include <QString>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::ordered_json;
using tovra::SingBoxConfigBuilder;
using tovra::SplitTunnelingConfig;
using tovra::test::goldenText;

namespace {

// Backslashes and Cyrillic letters are there on purpose: the path has to be escaped in the JSON
// and still come out as the same UTF-8 text.
const std::string kLogPath = R"(C:\Users\Тест\AppData\Roaming\Tovra\sing-box.log)";
const std::string kSecret = "s3cr3t-token";
const tovra::HopAccount kHop{"5f0c2a4e-8b1d-4c3e-9a7f-1e2d3c4b5a69"};

SplitTunnelingConfig split(bool enabled, bool viaTunnel, std::vector<std::string> apps,
                           std::vector<std::string> domains) {
    SplitTunnelingConfig::Fields f;
    f.enabled = enabled;
    f.viaTunnel = viaTunnel;
    f.apps = std::move(apps);
    f.domains = std::move(domains);
    return SplitTunnelingConfig(std::move(f));
}

// The first port, 13002, is the control API's and the second, 13001, is the hop's; the hop checks
// below expect 13001. Parsing throws on malformed text, so each test that builds through here also
// needs valid JSON.
ordered_json buildDoc(const SplitTunnelingConfig& config) {
    return ordered_json::parse(SingBoxConfigBuilder::build(kLogPath, 13002, config, 13001, kHop, kSecret));
}

// Two of the names differ only in case, so the list also covers the merging of repeats: by the
// rule tested below it comes out as Telegram.exe, telegram.exe, steam.exe.
const std::vector<std::string> kApps = {"Telegram.exe", "steam.exe", "telegram.exe"};
const std::vector<std::string> kDomains = {"example.com", "Bank.Example.RU"};

}  // namespace

TEST(SingBoxConfigBuilder, GoldenDocuments) {
    struct Case {
        const char* golden;
        SplitTunnelingConfig config;
    };
    const std::vector<Case> cases = {
        {"sing_box_inactive.json", SplitTunnelingConfig::disabled()},
        {"sing_box_bypass.json", split(true, false, kApps, kDomains)},
        {"sing_box_via_tunnel.json", split(true, true, kApps, kDomains)},
    };
    for (const auto& c : cases) {
        // Compares text and not parsed values, so the order of members and the compact spacing
        // count too. A deliberate change to the builder's output needs the golden file changed
        // with it.
        EXPECT_EQ(SingBoxConfigBuilder::build(kLogPath, 13002, c.config, 13001, kHop, kSecret),
                  goldenText(c.golden))
            << c.golden;
    }
}

TEST(SingBoxConfigBuilder, InactiveUnlessEnabledWithSomethingListed) {
    const std::string inactive = goldenText("sing_box_inactive.json");
    // One row is enabled with both lists empty, the other two are switched off with full lists.
    // All must give the very text of the disabled configuration, so neither the flag nor the lists
    // are enough alone.
    for (const auto& config : {split(true, false, {}, {}), split(false, false, kApps, kDomains),
                               split(false, true, kApps, kDomains)}) {
        EXPECT_EQ(SingBoxConfigBuilder::build(kLogPath, 13002, config, 13001, kHop, kSecret), inactive)
            << config.toString();
    }
}

TEST(SingBoxConfigBuilder, TheTunInboundCarriesNoLegacyInboundField) {
    // sing-box 1.13 ignores these fields and a later release refuses the file.
    const std::vector<std::string> legacy = {"sniff", "sniff_override_destination", "sniff_timeout", "domain_strategy",
                                             "udp_disable_domain_unmapping"};
    // Covers switched off, enabled with nothing listed, listed items bypassing, and listed sites
    // through the tunnel, so both forms of the document are checked.
    for (const auto& config : {SplitTunnelingConfig::disabled(), split(true, false, {}, {}),
                               split(true, false, kApps, kDomains), split(true, true, {}, kDomains)}) {
        const auto doc = buildDoc(config);
        ASSERT_EQ(doc["inbounds"].size(), 1u);
        for (const auto& field : legacy) EXPECT_FALSE(doc["inbounds"][0].contains(field)) << field;
        // Without split tunnelling sing-box resolves nothing: no DNS of its own.
        EXPECT_EQ(doc.contains("dns"), config.isActive()) << config.toString();
    }
}

TEST(SingBoxConfigBuilder, OnlyTheListedKindsGetRules) {
    const auto appsOnly = buildDoc(split(true, false, {"App.exe"}, {}));
    const auto& appRules = appsOnly["route"]["rules"];
    // Four fixed rules and the one for processes. The sizes are asserted before indexing because
    // reading past the end of a const JSON array is undefined.
    ASSERT_EQ(appRules.size(), 5u);
    EXPECT_EQ(appRules[4].dump(), R"({"process_name":["App.exe","app.exe"],"outbound":"direct"})");
    // An app list adds no DNS rule: the single one here is there with no sites listed as well.
    EXPECT_EQ(appsOnly["dns"]["rules"].size(), 1u);
    EXPECT_EQ(appsOnly["dns"]["rules"][0]["server"], "dns-local");

    const auto domainsOnly = buildDoc(split(true, false, {}, {"site.org"}));
    const auto& domainRules = domainsOnly["route"]["rules"];
    ASSERT_EQ(domainRules.size(), 6u);
    // Xray's own process is matched ahead of the user's entries; sing-box goes through the rules
    // in order, so the position matters.
    EXPECT_EQ(domainRules[0]["process_name"], ordered_json::array({"xray", "xray.exe"}));
    EXPECT_EQ(domainRules[4].dump(), R"({"domain":["site.org"],"outbound":"direct"})");
    EXPECT_EQ(domainRules[5].dump(), R"({"domain_suffix":[".site.org"],"outbound":"direct"})");
    // The fixed DNS rule and, as in the route, an exact and a suffix rule for the sites.
    EXPECT_EQ(domainsOnly["dns"]["rules"].size(), 3u);
}

TEST(SingBoxConfigBuilder, ProcessNamesAddLowerCaseOnceInFirstPosition) {
    struct Case {
        std::vector<std::string> apps;
        std::vector<std::string> expected;
    };
    // A name is kept as written and followed by its lower-case form, and a text already in the
    // list is not added again. For A.exe, b.exe, a.exe, A.exe the first gives A.exe and a.exe, the
    // second b.exe, and the last two add nothing.
    const std::vector<Case> cases = {
        {{"Chrome.EXE"}, {"Chrome.EXE", "chrome.exe"}},
        {{"chrome.exe"}, {"chrome.exe"}},
        {{"chrome.exe", "Chrome.exe"}, {"chrome.exe", "Chrome.exe"}},
        {{"A.exe", "b.exe", "a.exe", "A.exe"}, {"A.exe", "a.exe", "b.exe"}},
        {{"Телеграм.exe"}, {"Телеграм.exe", "телеграм.exe"}},
        // A leading byte-order mark is part of the name and stays in both forms.
        {{"\uFEFFApp.exe"}, {"\uFEFFApp.exe", "\uFEFFapp.exe"}},
    };
    for (const auto& c : cases) {
        const auto doc = buildDoc(split(true, false, c.apps, {}));
        EXPECT_EQ(doc["route"]["rules"][4]["process_name"].get<std::vector<std::string>>(), c.expected);
    }
}

TEST(SingBoxConfigBuilder, SiteEntriesAreLowerCaseOnceAndNeverEmpty) {
    // sing-box matches the lower-cased host against the entries as written,
    // and refuses a file with an empty entry. Nothing is trimmed.
    struct Case {
        const char* name;
        std::vector<std::string> domains;
        std::vector<std::string> expected;
    };
    // Unlike process names, sites keep the lower-case form alone. In the second row b.example and
    // a.example take the first two places, and B.EXAMPLE and the second a.example are then
    // repeats. Lower-casing has to cover more than ASCII, as the Cyrillic row shows.
    const std::vector<Case> cases = {
        {"capitals, an empty entry and a repeat", {"Bank.Example.RU", "", "bank.example.ru"}, {"bank.example.ru"}},
        {"first position counts", {"b.example", "A.example", "B.EXAMPLE", "a.example"}, {"b.example", "a.example"}},
        {"spaces stay", {" Spaced.com ", "dup.com", "dup.com"}, {" spaced.com ", "dup.com"}},
        {"not only ASCII", {"Пример.РФ", "пример.рф"}, {"пример.рф"}},
    };
    for (const auto& c : cases) {
        const auto doc = buildDoc(split(true, false, {}, c.domains));
        std::vector<std::string> suffixes;
        // Derived from the expected names, so the suffix rule must hold the same entries in the
        // same order as the exact one.
        for (const auto& domain : c.expected) suffixes.push_back("." + domain);
        const auto& route = doc["route"]["rules"];
        ASSERT_EQ(route.size(), 6u) << c.name;
        EXPECT_EQ(route[4]["domain"].get<std::vector<std::string>>(), c.expected) << c.name;
        EXPECT_EQ(route[5]["domain_suffix"].get<std::vector<std::string>>(), suffixes) << c.name;
        const auto& dns = doc["dns"]["rules"];
        ASSERT_EQ(dns.size(), 3u) << c.name;
        // The DNS rules mirror the route's site rules, after one fixed rule. If the two lists
        // drifted apart, a site could be resolved one way and routed another.
        EXPECT_EQ(dns[1]["domain"].get<std::vector<std::string>>(), c.expected) << c.name;
        EXPECT_EQ(dns[2]["domain_suffix"].get<std::vector<std::string>>(), suffixes) << c.name;
    }

    // Only empty entries: still split tunnelling, but no site rules at all.
    const auto doc = buildDoc(split(true, false, {}, {"", ""}));
    // Just the fixed rules remain. With the entries dropped, no rule with an empty list may be
    // written in their place.
    EXPECT_EQ(doc["route"]["rules"].size(), 4u);
    EXPECT_EQ(doc["dns"]["rules"].size(), 1u);
    EXPECT_EQ(doc["inbounds"][0]["mtu"], 1500);
}

TEST(SingBoxConfigBuilder, ControlApiIsLoopbackWithTheSecret) {
    // Uses the two ends of the port range, 65535 for the API and 1 for the hop, and a secret of
    // its own, so the values seen below come from the arguments.
    const auto text =
        SingBoxConfigBuilder::build(kLogPath, 65535, SplitTunnelingConfig::disabled(), 1, kHop, "abc");
    const auto api = ordered_json::parse(text)["experimental"]["clash_api"];
    EXPECT_EQ(api.dump(), R"({"external_controller":"127.0.0.1:65535","secret":"abc"})");
    // An empty secret stops the build, since sing-box would take it as an API that asks for no
    // password.
    EXPECT_THROW(SingBoxConfigBuilder::build(kLogPath, 1, SplitTunnelingConfig::disabled(), 2, kHop, ""),
                 std::invalid_argument);
}

// Whatever goes through the tunnel, in every mode, leaves by the one hop
// into Xray: VLESS with the run's id and UDP inside its connections. No
// outbound hands Xray a bare datagram (a SOCKS outbound sends UDP from a
// port any local account can imitate).
TEST(SingBoxConfigBuilder, EveryTunnelledPathIsTheHopWithTheRunsId) {
    struct Case {
        const char* name;
        SplitTunnelingConfig config;
    };
    const std::vector<Case> cases = {
        {"inactive", SplitTunnelingConfig::disabled()},
        {"listed items bypass", split(true, false, kApps, kDomains)},
        {"listed items through the tunnel", split(true, true, kApps, kDomains)},
        {"only apps bypass", split(true, false, kApps, {})},
        {"only sites through the tunnel", split(true, true, {}, kDomains)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = buildDoc(c.config);
        // Gathers the outbounds that traffic can be sent to from the three places that name one:
        // the final route, the rules and the detours of the DNS servers. The set folds repeats.
        std::set<std::string> used;
        used.insert(doc["route"]["final"].get<std::string>());
        // Not each rule names an outbound, and reading a missing member of a const document is
        // undefined, hence the check first.
        for (const auto& rule : doc["route"]["rules"])
            if (rule.contains("outbound")) used.insert(rule["outbound"].get<std::string>());
        if (doc.contains("dns"))
            for (const auto& server : doc["dns"]["servers"])
                if (server.contains("detour")) used.insert(server["detour"].get<std::string>());
        // Equality, not a subset: in each mode something must go directly and something through
        // the hop, and no third name may appear.
        EXPECT_EQ(used, (std::set<std::string>{"direct", SingBoxConfigBuilder::kHopOutboundTag}));

        ASSERT_EQ(doc["outbounds"].size(), 2u);
        for (const auto& outbound : doc["outbounds"]) {
            if (outbound["tag"] == "direct") {
                EXPECT_EQ(outbound["type"], "direct");
                continue;
            }
            EXPECT_EQ(outbound["tag"], SingBoxConfigBuilder::kHopOutboundTag);
            EXPECT_EQ(outbound["type"], "vless");
            EXPECT_EQ(outbound["server"], "127.0.0.1");
            EXPECT_EQ(outbound["server_port"], 13001);
            EXPECT_EQ(outbound["uuid"], kHop.id);
            EXPECT_EQ(outbound["packet_encoding"], "xudp");
            // Without "network" sing-box sends both TCP and UDP this way.
            for (const char* absent : {"network", "flow", "tls", "transport", "multiplex", "udp_over_tcp"})
                EXPECT_FALSE(outbound.contains(absent)) << absent;
        }
    }
}

TEST(SingBoxConfigBuilder, OutsideValuesCannotChangeTheDocument) {
    // Quotes, backslashes, a line feed, U+2028 and multi-byte letters. The last value would, if
    // pasted in unescaped, close the list of process names and open a rule of its own.
    const std::vector<std::string> nasty = {
        R"(a"b)", R"(C:\path\to\log)", "line\nfeed", "sep\u2028arator", "Москва-東京-🌍",
        R"("],"outbound":"direct"},{"network":"tcp,udp)",
    };
    for (const auto& value : nasty) {
        const auto config = split(true, false, {value}, {value});
        // The same value serves as log path, process name, site and secret, so one build tries it
        // in each place that takes outside text.
        const std::string text = SingBoxConfigBuilder::build(value, 13002, config, 13001, kHop, value);
        ordered_json doc;
        ASSERT_NO_THROW(doc = ordered_json::parse(text)) << text;
        // A value that broke out of its string could add members; the fixed count of top-level
        // members would show it.
        EXPECT_EQ(doc.size(), 6u);
        EXPECT_EQ(doc["log"]["output"], value);
        EXPECT_EQ(doc["experimental"]["clash_api"]["secret"], value);
        const auto& rules = doc["route"]["rules"];
        // Four fixed rules, one for the process and two for the site.
        ASSERT_EQ(rules.size(), 7u);
        EXPECT_EQ(rules[4]["process_name"][0], value);
        // The expected site is lower-cased by Unicode rules, so that Москва becomes москва;
        // working byte by byte would leave it as it is.
        const std::string site = QString::fromStdString(value).toLower().toStdString();
        EXPECT_EQ(rules[5]["domain"], ordered_json::array({site}));
        EXPECT_EQ(rules[6]["domain_suffix"], ordered_json::array({"." + site}));
        EXPECT_EQ(doc["dns"]["rules"].size(), 3u);
        EXPECT_EQ(doc["route"]["final"], SingBoxConfigBuilder::kHopOutboundTag);
        // The line feed in the value must be written as an escape, which also keeps the document
        // on one line.
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(SingBoxConfigBuilder, InvalidUtf8IsReplacedNotFatal) {
    // The byte 0xFF does not occur in UTF-8, and the 0xC3 of the log path opens a two-byte letter
    // that has no second byte. Each is expected to become one U+FFFD.
    const std::string broken = "app\xff.exe";
    std::string text;
    ASSERT_NO_THROW(text = SingBoxConfigBuilder::build("log\xc3", 1, split(true, false, {broken}, {broken}), 2,
                                                       kHop, "s"));
    const auto doc = ordered_json::parse(text);
    EXPECT_EQ(doc["log"]["output"], "log\uFFFD");
    // One entry and not two, because the replaced name has no capitals and its lower-case form is
    // the same text.
    EXPECT_EQ(doc["route"]["rules"][4]["process_name"], ordered_json::array({"app\uFFFD.exe"}));
    EXPECT_EQ(doc["route"]["rules"][5]["domain"], ordered_json::array({"app\uFFFD.exe"}));
}

TEST(SingBoxConfigBuilder, NumbersStayNumbers) {
    const auto doc = buildDoc(split(true, false, {"a.exe"}, {}));
    // The first outbound has to be the hop, as the direct one has no server port. sing-box decodes
    // ports and the MTU into integers, so a quoted number would make it refuse the file.
    EXPECT_TRUE(doc["outbounds"][0]["server_port"].is_number_integer());
    EXPECT_TRUE(doc["inbounds"][0]["mtu"].is_number_integer());
    EXPECT_TRUE(doc["route"]["rules"][1]["port"].is_number_integer());
    EXPECT_TRUE(doc["route"]["rules"][2]["port"].is_number_integer());
}
