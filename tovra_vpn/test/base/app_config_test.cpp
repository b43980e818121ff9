/*
 * Checks the process-wide AppConfig: the values chosen for production and development, the
 * matching of subscription hosts, the text forms of the enums and the lookup of the install source
 * through an injected coroutine callback. The configuration is reached through static calls, so
 * tests that call initialize put a source back at their end, while the value tests work inside an
 * EnvironmentScope. The install source takes two steps: initialize hands in the source, then the
 * task of initInstallSource has to finish before installSource is read.
 */
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/config/platform_config.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/environment_scope.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovra {

namespace {

TEST(AppConfigTest, InitializeSetsTheEnvironmentOfTheBuild) {
    // Kept so that the last line can give later tests in this process the environment they started
    // with.
    const AppEnvironment saved = AppConfig::environment();
    AppConfig::initialize(AppConfigSource::fromBuild());
    // The expected text is built from the build's own macro, so the test holds whichever
    // environment was compiled in.
    EXPECT_EQ(toString(AppConfig::environment()), "AppEnvironment." + std::string(TOVRA_BUILD_ENVIRONMENT));
    AppConfig::initialize(AppConfigSource{saved, {}});
}

TEST(AppConfigTest, ProductionValues) {
    EnvironmentScope scope(AppEnvironment::production);
    const auto domains = AppConfig::apiDomains();
    ASSERT_EQ(domains.size(), 3u);
    for (const auto& domain : domains) {
        EXPECT_TRUE(domain.starts_with("https://")) << domain;
        EXPECT_TRUE(domain.ends_with("/api/")) << domain;
    }
    EXPECT_NE(domains[0], domains[1]);
    EXPECT_NE(domains[1], domains[2]);
    EXPECT_TRUE(AppConfig::adminApiUrl().starts_with("https://"));
    // The API domains end in a slash and the admin URL does not, so paths are joined to the two
    // differently.
    EXPECT_TRUE(AppConfig::adminApiUrl().ends_with("/api"));
    EXPECT_EQ(AppConfig::subscriptionRefreshInterval(), std::chrono::seconds(3600));
    EXPECT_EQ(AppConfig::trafficMaskCacheTtl(), std::chrono::seconds(900));
    // pick returns its first argument in production and its second in development.
    EXPECT_EQ(AppConfig::pick(1, 2), 1);
}

TEST(AppConfigTest, DevelopmentValues) {
    std::string productionAdmin, productionHost;
    {
        // The inner block ends this scope before the development one starts, so the two never
        // overlap; the strings outside it keep the production values for the comparison.
        EnvironmentScope scope(AppEnvironment::production);
        productionAdmin = AppConfig::adminApiUrl();
        productionHost = AppConfig::deeplinkAuthHost();
    }
    EnvironmentScope scope(AppEnvironment::development);
    const auto domains = AppConfig::apiDomains();
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_TRUE(domains[0].starts_with("https://") && domains[0].ends_with("/api/"));
    EXPECT_NE(AppConfig::adminApiUrl(), productionAdmin);
    EXPECT_NE(AppConfig::deeplinkAuthHost(), productionHost);
    EXPECT_EQ(AppConfig::subscriptionRefreshInterval(), std::chrono::seconds(300));
    EXPECT_EQ(AppConfig::trafficMaskCacheTtl(), std::chrono::seconds(30));
    EXPECT_EQ(AppConfig::pick(1, 2), 2);
}

TEST(AppConfigTest, TrustedSubscriptionHosts) {
    const auto& hosts = AppConfig::trustedSubscriptionHosts();
    ASSERT_EQ(hosts.size(), 10u);
    // The cases are derived from the list itself, so they stay valid when its first host changes.
    const std::string first = hosts.front();
    struct Case {
        std::string host;
        bool trusted;
    };
    std::string upper = first;
    // The cast matters because std::toupper is undefined for a negative char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A listed host matches whole, in either letter case, or as the ending after a dot: "cdn."
    // before it passes, "evil" glued to it fails. It must also stand at the end, so a further
    // ".evil" fails.
    const Case cases[] = {
        {first, true},          {upper, true},           {"cdn." + first, true}, {"a.b." + first, true},
        {"evil" + first, false}, {first + ".evil", false}, {"", false},           {"example.invalid", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppConfig::isTrustedSubscriptionHost(c.host), c.trusted) << c.host;
}

TEST(AppConfigTest, TextForms) {
    EXPECT_EQ(toString(AppEnvironment::production), "AppEnvironment.production");
    EXPECT_EQ(toString(AppEnvironment::development), "AppEnvironment.development");
    EXPECT_EQ(toString(InstallSource::sideload), "InstallSource.sideload");
    EXPECT_EQ(toString(InstallSource::googlePlay), "InstallSource.googlePlay");
    EXPECT_EQ(toString(PlatformType::windows), "PlatformType.windows");
    EXPECT_EQ(AppConfig::appVersion, "2.0.9");
}

TEST(AppConfigTest, InstallSourceFromTheHost) {
    struct Case {
        const char* name;
        // An empty function stands for a host without a handler; that row never calls it, because
        // hasChannel is false.
        std::function<std::optional<std::string>()> answer;  // throws for a failing host
        bool hasChannel;
        InstallSource expected;
    };
    // Names are matched exactly, letter case included. No handler, no answer, an unknown name and
    // a throwing call all end as sideload, so the lookup has no failing outcome for its caller.
    const Case cases[] = {
        {"no handler", nullptr, false, InstallSource::sideload},
        {"answer of nothing", [] { return std::nullopt; }, true, InstallSource::sideload},
        {"known name", [] { return std::string("rustore"); }, true, InstallSource::rustore},
        {"unknown name", [] { return std::string("appGallery"); }, true, InstallSource::sideload},
        {"wrong letter case", [] { return std::string("RuStore"); }, true, InstallSource::sideload},
        {"failing call",
         []() -> std::optional<std::string> { throw std::runtime_error("channel broke"); }, true,
         InstallSource::sideload},
    };
    for (const auto& c : cases) {
        AppConfigSource source;
        if (c.hasChannel) {
            // The captures of a coroutine lambda live in the closure and not in the coroutine
            // frame, so the stored function has to stay alive until its task ends.
            auto answer = c.answer;
            source.installSourceChannel =
                [answer](std::string_view channel, std::string_view method) -> QCoro::Task<std::optional<std::string>> {
                    EXPECT_EQ(channel, "app.channel/install_source");
                    EXPECT_EQ(method, "getInstallSource");
                    co_return answer();
                };
        }
        // A new source must also forget the earlier answer: the row after "rustore" expects
        // sideload, which would fail if the old result were kept.
        AppConfig::initialize(std::move(source));
        test::runTask(AppConfig::initInstallSource());
        EXPECT_EQ(AppConfig::installSource(), c.expected) << c.name;
    }
    AppConfig::initialize(AppConfigSource{});
}

TEST(AppConfigTest, SecondInstallSourceCallAsksNothing) {
    int asked = 0;
    // The callback refers to the local counter, so it is replaced at the end of the test, before
    // the counter is gone.
    AppConfig::initialize(AppConfigSource{
        AppEnvironment::production, [&](std::string_view, std::string_view) -> QCoro::Task<std::optional<std::string>> {
            ++asked;
            co_return std::string("amazonStore");
        }});
    test::runTask(AppConfig::initInstallSource());
    // The remembered answer serves this call, so the counter stays at 1.
    test::runTask(AppConfig::initInstallSource());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(AppConfig::installSource(), InstallSource::amazonStore);
    AppConfig::initialize(AppConfigSource{});
}

TEST(AppConfigTest, PlatformConfigIsWindows) {
    EXPECT_EQ(test::runTask(PlatformConfig::detect()).platformType(), PlatformType::windows);
}

}  // namespace
}  // namespace tovra
