/*
 * Runs the usage statistics screen against a scripted server and checks the body state, cards,
 * plan line and footer it shows. A test stores a token if it needs one, scripts the answers, opens
 * the screen and turns the event loop until the expected body appears. The formatting of amounts
 * is checked on its own, without a screen. The server's request log is the shared evidence of
 * whether, and how often, the backend was asked.
 */
#include "screens_fixture.h"

#include "support/run_task.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_format.h"
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_screen.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QAbstractButton>
#include <QTest>

namespace tovra::test {
namespace {

using UsageStatsTest = ScreensTest;
using Body = UsageStatsScreen::Body;

// Bytes in one binary gigabyte, 2^30. An amount sent as 12.4 * kGib therefore reads as 12.4 on the
// gigabyte scale, and the card shows 12.
constexpr double kGib = 1073741824.0;

Json names(const char* lang, const char* name) { return Json::array({{{"lang", lang}, {"name", name}}}); }

// The two entries state their usage in different fields, used_bytes and used_gb, so one answer
// covers both ways of reading it. The limits do the same for units: 100 stays in GB, 1536 turns
// into TB.
Json trafficAnswer() {
    return answer(200, {{"tariff", {{"translations", names("en", "Pro")}}},
                        {"traffic_types", Json::array({{{"used_bytes", 12.4 * kGib},
                                                        {"limit_gb", 100},
                                                        {"type_key", "internet"},
                                                        {"translations", names("en", "Internet")}},
                                                       {{"used_gb", 0.5},
                                                        {"limit_gb", 1536},
                                                        {"type_key", "video"},
                                                        {"translations", names("en", "Video")}}})}});
}

class UsageStatsScreenTest : public UsageStatsTest {
protected:
    // Writes the token straight into storage and waits for the write to finish, so no login flow
    // is needed. It has to come before open() in tests that expect a traffic request.
    void signIn() { runTask(container->read(storageProvider)->setString(TvAccountRepositoryImpl::kTokenKey, "acct-token-1")); }
    void answerTraffic(Json answers) {
        server->script(Json::array({route("POST", "/api/tv/traffic", std::move(answers))}));
    }
    UsageStatsScreen* open() {
        makeNavigator().go("/usage-stats");
        return top<UsageStatsScreen>();
    }
    // Counts what reached the scripted server; an attempt sent to another port is not included.
    int trafficRequests() { return static_cast<int>(server->requestsTo("/api/tv/traffic").size()); }
};

TEST(UsageStatsFormatTest, UsedAndLimitsAreWrittenAsTheCardsShowThem) {
    // From 10 upwards amounts are whole, below it they have one decimal, and a zero decimal is
    // dropped. So 10.5 gives 11, 9.94 gives 9.9, and 2.04 rounds to 2.0 and is written as 2.
    const std::vector<std::pair<double, const char*>> used = {
        {12.4, "12"}, {10.5, "11"}, {10, "10"}, {9.96, "10"}, {9.94, "9.9"}, {2.04, "2"}, {0.5, "0.5"}, {0, "0"},
    };
    for (const auto& [value, text] : used) EXPECT_EQ(formatUsedTraffic(value), text) << value;
    // The unit is chosen before rounding: 1023.6 is below 1024, so it stays in GB even though it
    // is then written as 1024GB. From 1024 on the value is divided by 1024, so 2150.4 gives 2.1TB.
    const std::vector<std::pair<double, const char*>> limits = {
        {50, "50GB"}, {1023.6, "1024GB"}, {1024, "1TB"}, {1536, "1.5TB"}, {0, "0GB"}, {2150.4, "2.1TB"},
    };
    for (const auto& [value, text] : limits) EXPECT_EQ(formatTrafficLimit(value), text) << value;
}

TEST_F(UsageStatsScreenTest, ShowsThePlanAndEveryTrafficTypeOfTheAccount) {
    signIn();
    server->script(Json::array({route("POST", "/api/tv/traffic", Json::array({trafficAnswer()})),
                                route("GET", "/api/app_links",
                                      Json::array({answer(200, {{"login_lk", "https://cabinet.example/lk"}})}))}));
    // The footer button opens this link later in the test, so it must be loaded before the tap.
    ASSERT_TRUE(runLoopUntil([&] { return container->read(linksProvider).loginLk == "https://cabinet.example/lk"; }));
    auto* screen = open();
    ASSERT_NE(screen, nullptr);
    // Checked before the loop turns again, while the traffic answer is still outstanding.
    EXPECT_EQ(screen->shownBody(), Body::spinner);
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "manage limits");
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::stats; }));
    // 12.4 from used_bytes rounds to 12, while 0.5 from used_gb keeps its decimal.
    EXPECT_EQ(screen->cardTexts(),
              (QList<QStringList>{{"12", "/ 100GB Internet", "traffic bandwidth"},
                                  {"0.5", "/ 1.5TB Video", "traffic bandwidth"}}));
    EXPECT_EQ(screen->planText(), "current plan: Pro");
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "manage limits");
    const Json requests = server->requestsTo("/api/tv/traffic");
    ASSERT_EQ(requests.size(), 1u);
    tap(shownChild<PixelDashboardButton>(screen, "FooterButton"));
    EXPECT_EQ(launcher.opened, QStringList{"https://cabinet.example/lk"});
}

TEST_F(UsageStatsScreenTest, WithoutAnAccountOrWithARefusedTokenItAsksToSignIn) {
    // No token: nothing is asked of the backend.
    auto* screen = open();
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::needsAuth; }));
    // The screen has settled by now, so a count of zero means that it decided without asking.
    EXPECT_EQ(trafficRequests(), 0);
    EXPECT_EQ(shownChild<QAbstractButton>(screen, "RetryButton"), nullptr);
    EXPECT_EQ(screen->planText(), "current plan: —");
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "sign in");
    tap(shownChild<PixelDashboardButton>(screen, "FooterButton"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/auth"; }));

    // A token the backend refuses reads the same.
    signIn();
    answerTraffic(Json::array({answer(401)}));
    screen = open();
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::needsAuth; }));
    // The body is the same as without a token; the single request is what tells the two cases
    // apart.
    EXPECT_EQ(trafficRequests(), 1);
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "sign in");
}

TEST_F(UsageStatsScreenTest, ANetworkErrorOffersARetryThatKeepsTheErrorUntilTheAnswerArrives) {
    signIn();
    // Nothing listens where the first request goes; the retry reaches the
    // stand-in, whose answer is held.
    BackendConfig refused = server->config();
    refused.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    // The old scope is destroyed first on purpose. Assigning directly would build the new scope
    // before destroying the old one, so the old destructor would run last, over the new
    // configuration.
    backend.reset();
    backend = std::make_unique<BackendConfigScope>(refused);
    // The answer is spelled out here because it needs the extra hold field; only its json part is
    // taken from trafficAnswer(). It waits on the server until release("late").
    answerTraffic(Json::array({{{"status", 200}, {"json", trafficAnswer()["json"]}, {"hold", "late"}}}));
    auto* screen = open();
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::error; }, std::chrono::seconds(10)));
    EXPECT_EQ(screen->planText(), "current plan: —");
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "manage limits");
    ASSERT_NE(shownChild<QAbstractButton>(screen, "RetryButton"), nullptr);
    EXPECT_EQ(shownChild<QAbstractButton>(screen, "RetryButton")->text(), "try again");

    backend.reset();
    backend = std::make_unique<BackendConfigScope>(server->config());
    tap(shownChild<QAbstractButton>(screen, "RetryButton"));
    // The first attempt went to the refused port, so the retry is the first request this server
    // sees.
    ASSERT_TRUE(runLoopUntil([&] { return trafficRequests() == 1; }));
    // The request is held: the error stays shown, no spinner.
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(screen->shownBody(), Body::error);
    // Exactly one answer was being held, and letting it go is what moves the screen from error to
    // stats.
    EXPECT_EQ(server->release("late"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::stats; }));
    EXPECT_EQ(screen->cardTexts().size(), 2);
    EXPECT_EQ(screen->planText(), "current plan: Pro");
}

TEST_F(UsageStatsScreenTest, AnyOtherAnswerIsAnErrorWithRetryAndEmptyDataShowsNoCards) {
    signIn();
    // The answers are used in order: the 500 for the opening, the empty 200 for the retry. The
    // second one has no tariff, which is why the plan line ends in a dash although the body is
    // stats.
    answerTraffic(Json::array({answer(500), answer(200, {{"traffic_types", Json::array()}})}));
    auto* screen = open();
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::error; }));
    EXPECT_EQ(shownChild<PixelDashboardButton>(screen, "FooterButton")->text(), "manage limits");
    tap(shownChild<QAbstractButton>(screen, "RetryButton"));
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::stats; }));
    EXPECT_TRUE(screen->cardTexts().isEmpty());
    EXPECT_EQ(screen->planText(), "current plan: —");
}

TEST_F(UsageStatsScreenTest, EveryOpeningFetchesAgain) {
    signIn();
    answerTraffic(Json::array({trafficAnswer()}));
    auto* screen = open();
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::stats; }));
    navigator->go("/about");
    runLoopFor(std::chrono::milliseconds(20));
    screen = open();
    // The count is part of the condition, since a stats body alone would not show that the second
    // opening sent its own request.
    ASSERT_TRUE(runLoopUntil([&] { return screen->shownBody() == Body::stats && trafficRequests() == 2; }));
}

}  // namespace
}  // namespace tovra::test
