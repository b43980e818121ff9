/*
 * Checks the pure functions that sort out pasted text and subscription links: finding the link in
 * a text, reducing it to an identity for spotting duplicates, listing mirror addresses, telling
 * foreign links apart and hiding secrets for the log. No server or store is involved. Most take
 * the list of trusted hosts as an argument, and they must agree that a subdomain of a listed host
 * is trusted while a name that merely ends in the same letters is not.
 */
#include "tovra_vpn/data/repositories/remote/subscription_urls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

// The order matters, since candidates() lists the mirrors in this order.
const std::vector<std::string> kTrusted = {"sub-one.test", "sub-two.test", "sub-three.test"};

TEST(SubscriptionUrlsTest, ExtractsTheFirstLinkOrTheWholeInput) {
    // Input that starts with a link comes back whole, trimmed at the ends, so a list of several
    // links survives. Input that starts with other words is cut down to its first link, which ends
    // at white space.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  vless://a@h:1#x  ", "vless://a@h:1#x"},
        {"https://sub-one.test/sub/abc", "https://sub-one.test/sub/abc"},
        {"Here is your key: vless://a@h:1?q=1#x and more text", "vless://a@h:1?q=1#x"},
        {"first https://a.test/x then vless://b@h:2", "https://a.test/x"},
        {"vless://a@h:1\nvless://b@h:2\n", "vless://a@h:1\nvless://b@h:2"},
        // Case matters for the leading scheme but the link inside is found.
        {"VLESS://a@h:1", "VLESS://a@h:1"},
        {"dmxlc3M6Ly9hQGg6MQ==", "dmxlc3M6Ly9hQGg6MQ=="},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(subscription_urls::extractKey(c.input), c.expected) << c.input;
}

TEST(SubscriptionUrlsTest, IdentityIgnoresCaseSchemePortSlashAndTrustedHost) {
    const auto id = [](const char* link) { return subscription_urls::identity(link, kTrusted); };
    const std::string base = id("https://sub-one.test/sub/abc");
    struct Case {
        const char* link;
        bool same;
    } cases[] = {
        {"https://SUB-ONE.test/sub/abc", true},
        {"http://sub-one.test/sub/abc", true},
        {"https://sub-one.test/sub/abc/", true},
        {"https://sub-one.test:8443/sub/abc", true},
        {"https://user@sub-one.test/sub/abc#frag", true},
        {"https://sub-two.test/sub/abc", true},       // another trusted host
        {"https://cdn.sub-three.test/sub/abc", true},  // a trusted subdomain
        {"https://other.test/sub/abc", false},         // untrusted host, same path
        {"https://sub-one.test/sub/abd", false},
        {"https://sub-one.test/sub/ABC", false},  // the path keeps its case
        {"https://sub-one.test/sub/abc?x=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(id(c.link) == base, c.same) << c.link;
    // Any trusted host is replaced by one fixed name, and the path gets a closing slash. That is
    // why the same path on two trusted hosts compares equal.
    EXPECT_EQ(base, "tovra|/sub/abc/");
    // Host and path are treated differently: Other.test is lowered, the query keeps its capital C,
    // and the slash goes before the query.
    EXPECT_EQ(id("https://Other.test/a?b=C"), "other.test|/a/?b=C");
    EXPECT_EQ(id("https://other.test"), "other.test|/");
    // An unparsable link is itself in lower case.
    EXPECT_EQ(id("https://exa mple.test/X"), "https://exa mple.test/x");
}

TEST(SubscriptionUrlsTest, CandidatesAreTheLinkThenTheOtherTrustedHosts) {
    using V = std::vector<std::string>;
    // The given link comes first and is not repeated among the mirrors; port 444 and the query are
    // carried over to each.
    EXPECT_EQ(subscription_urls::candidates("https://sub-two.test:444/sub/t?a=1", kTrusted),
              (V{"https://sub-two.test:444/sub/t?a=1", "https://sub-one.test:444/sub/t?a=1",
                 "https://sub-three.test:444/sub/t?a=1"}));
    // A subdomain gets every listed host as a mirror.
    EXPECT_EQ(subscription_urls::candidates("https://x.sub-one.test/sub/t", kTrusted),
              (V{"https://x.sub-one.test/sub/t", "https://sub-one.test/sub/t", "https://sub-two.test/sub/t",
                 "https://sub-three.test/sub/t"}));
    // The upper-case host is recognised as the first listed one, so the result is 3 links and not
    // 4.
    EXPECT_EQ(subscription_urls::candidates("https://SUB-ONE.test/sub/t", kTrusted).size(), 3u);
    EXPECT_EQ(subscription_urls::candidates("https://other.test/sub/t", kTrusted), (V{"https://other.test/sub/t"}));
    // Matching needs a dot before the listed name, so notsub-one.test gets no mirrors.
    EXPECT_EQ(subscription_urls::candidates("https://notsub-one.test/sub/t", kTrusted).size(), 1u);
}

TEST(SubscriptionUrlsTest, AlienSubscriptionLinks) {
    struct Case {
        const char* text;
        bool alien;
    } cases[] = {
        {"https://sub-one.test/sub/a", false},
        {"https://deep.cdn.sub-two.test/sub/a", false},
        {"  https://Allowed.test/x  ", false},
        {"https://www.allowed.test/x", false},
        {"vless://a@sub.evil.test:443", false},
        {"not a link", false},
        {"https://evil.test/sub/a", true},
        {"http://evil.test/sub/a", true},
        {"https://notallowed.test/x", true},
        {"https://sub-one.test.evil.test/x", true},
    };
    // A host may be covered by either list, the allowed one or the trusted one. Text that is not
    // an http or https link is not alien, whatever host it names.
    for (const auto& c : cases)
        EXPECT_EQ(isAlienSubscriptionUrl(c.text, {"allowed.test"}, kTrusted), c.alien) << c.text;
}

TEST(SubscriptionUrlsTest, SubscriptionUrlNeedsAnHttpScheme) {
    // Surrounding spaces and the case of the scheme do not matter.
    EXPECT_TRUE(isSubscriptionUrl(" HTTPS://a.test/x "));
    EXPECT_TRUE(isSubscriptionUrl("http://a.test"));
    EXPECT_FALSE(isSubscriptionUrl("vless://a@b:1"));
    EXPECT_FALSE(isSubscriptionUrl("ftp://a.test/x"));
    EXPECT_FALSE(isSubscriptionUrl(""));
    // The scheme alone is not enough: a space in the host makes the link unparsable.
    EXPECT_FALSE(isSubscriptionUrl("https://exa mple.test/"));
}

TEST(SubscriptionUrlsTest, RedactedLinksKeepOnlyTheOrigin) {
    EXPECT_EQ(subscription_urls::redacted("https://sub-one.test:8443/sub/SECRET?token=SECRET"),
              "https://sub-one.test:8443/…");
    EXPECT_EQ(subscription_urls::redacted("https://sub-one.test/sub/SECRET"), "https://sub-one.test/…");
    // Text that cannot be parsed is replaced as a whole, since no part of it is known to be free
    // of secrets.
    EXPECT_EQ(subscription_urls::redacted("garbage SECRET"), "<link>");
}

}  // namespace
}  // namespace tovra
