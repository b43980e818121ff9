/*
 * Checks which links the client accepts and what action each one yields. Tables of links go
 * through canHandle() and parse(), and describe() flattens a parsed action into a short text, so
 * one table covers all kinds of action. Hosts come from the build's settings through authHost()
 * and webDomain(), so the cases hold for whatever values are built in.
 */
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/router/deep_link_handler.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

QString authHost() { return QString::fromStdString(AppConfig::deeplinkAuthHost()); }
// The index must be below the number of domains; the first test asserts that there are two.
QString webDomain(int i) { return DeepLinkHandler::webDomains().at(i); }

// The code or the address follows the prefix, so a row checks the value too. What matches none of
// the tested kinds is reported as "settings".
QString describe(const std::optional<DeepLinkAction>& action) {
    if (!action) return "none";
    if (auto* auth = std::get_if<AuthByCodeAction>(&*action)) return "auth:" + auth->code;
    if (auto* add = std::get_if<AddKeyAction>(&*action)) return "add:" + add->url;
    if (std::holds_alternative<ConnectAction>(*action)) return "connect";
    return "settings";
}

TEST(DeepLinkHandler, TwoDistinctWebDomainsAndTheSignInHostAreBuildSettings) {
    // Ends this test before the indexed reads below if the count is wrong.
    ASSERT_EQ(DeepLinkHandler::webDomains().size(), 2);
    EXPECT_NE(webDomain(0), webDomain(1));
    EXPECT_FALSE(authHost().isEmpty());
}

TEST(DeepLinkHandler, CanHandleTheSchemeTheWebDomainsAndTheSignInHostOnly) {
    struct Case {
        QString link;
        bool handled;
    };
    // The custom scheme is accepted with any host or none, the web domains by their whole host.
    // The sign-in host passes even with ftp, and a bare path without scheme or host does not.
    const Case cases[] = {
        {"virerovu://auth#code=1", true},
        {"virerovu:///anything", true},
        {"https://" + webDomain(0) + "/x", true},
        {"http://" + webDomain(1) + "/", true},
        {"https://" + authHost() + "/app/auth", true},
        {"ftp://" + authHost() + "/", true},
        // Whole host only: neither a subdomain nor a look-alike.
        {"https://sub." + webDomain(0) + "/add-key?key=x", false},
        {"https://" + webDomain(0) + ".evil.invalid/add-key?key=x", false},
        {"tovravpn://auth#code=1", false},
        {"/home", false},
        {"/auth/email/code?email=a%40b.c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DeepLinkHandler::canHandle(QUrl(c.link)), c.handled) << c.link.toStdString();
}

TEST(DeepLinkHandler, ParsesTheLinkKindsInRuleOrder) {
    struct Case {
        QString link;
        QString expected;
    };
    const QString vless = "vless://id@host:443?type=tcp#Name";
    // Encoded because the key has its own "?", "=" and "#"; left raw, "#Name" would become the
    // fragment of the outer link and be lost from the key.
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(vless));
    const Case cases[] = {
        // Sign-in: the fragment's code, else the query's.
        {"virerovu://auth#code=abc&x=1", "auth:abc"},
        {"virerovu://AUTH?code=q", "auth:q"},
        {"virerovu://auth?code=q#code=f", "auth:f"},
        {"virerovu://auth#other=1&code=%41%20B", "auth:A B"},
        {"virerovu://any/auth?code=z", "auth:z"},
        {"virerovu://any/AUTH#code=z", "auth:z"},
        // An empty code is no sign-in; the empty path then yields nothing.
        {"virerovu://auth?code=", "none"},
        {"virerovu://auth#code=", "none"},
        {"virerovu://auth", "none"},
        {"https://" + authHost() + "/app/auth?code=A1B2", "auth:A1B2"},
        {"https://" + authHost() + "/APP/AUTH?code=A1B2", "auth:A1B2"},
        {"https://" + authHost() + "/app/auth/?code=A1B2", "none"},
        {"https://" + webDomain(0) + "/app/auth?code=A1B2", "none"},
        // A sign-in link without a code goes on to the later rules.
        {"virerovu://auth/settings", "settings"},
        // Add key: path containment, the first present of key, url, access.
        {"virerovu:///add-key?url=" + encoded, "add:" + vless},
        {"virerovu://add-key?key=" + encoded, "none"},
        {"virerovu:///x/ADD_KEY/y?access=a&key=k", "add:k"},
        {"virerovu:///add-key?access=a&url=u", "add:u"},
        {"virerovu:///add-key?key=", "add:"},
        {"https://" + webDomain(1) + "/add-key?access=sub", "add:sub"},
        {"virerovu:///add-key?other=1", "none"},
        {"virerovu:///add_key/settings?key=k", "add:k"},
        {"virerovu:///add_key/settings", "settings"},
        // Connect needs a key id; its value is not kept.
        {"virerovu:///connect?key_id=7", "connect"},
        {"virerovu:///reconnect-now?keyId=7", "connect"},
        {"virerovu:///connect", "none"},
        {"virerovu:///connect/settings", "settings"},
        {"https://" + webDomain(0) + "/my/settings", "settings"},
        {"virerovu:///nothing", "none"},
    };
    for (const auto& c : cases) {
        // Prints the link on a mismatch, since the compared texts alone do not tell which row
        // failed.
        EXPECT_EQ(describe(DeepLinkHandler::parse(QUrl(c.link))), c.expected) << c.link.toStdString();
    }
}

TEST(DeepLinkHandler, FragmentParametersAreDecodedAndAnEmptyFragmentGivesNone) {
    EXPECT_TRUE(DeepLinkHandler::_fragmentParams(QUrl("virerovu://auth")).isEmpty());
    // A bare "#" counts the same as no fragment.
    EXPECT_TRUE(DeepLinkHandler::_fragmentParams(QUrl("virerovu://auth#")).isEmpty());
    // The name "a" comes twice and its first value, 1, is the one expected. The six escaped bytes
    // are UTF-8 for three Cyrillic letters.
    const auto params = DeepLinkHandler::_fragmentParams(QUrl("virerovu://auth#a=1&b=%D0%BA%D0%BE%D0%B4&a=2"));
    EXPECT_EQ(params.value("a"), "1");
    EXPECT_EQ(params.value("b"), QString::fromUtf8("код"));
}

}  // namespace
}  // namespace tovra::test
