#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/presentation/providers/links_provider.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

TEST(AppLinksTest, ADocumentReplacesOnlyTheTextsItHolds) {
    const AppLinks base = AppLinks::builtIn();
    struct Row {
        const char* name;
        Json document;
        // Applies the expected difference to a copy of the built-in links, so a row states only
        // what changes and everything else is compared as unchanged.
        std::function<void(AppLinks&)> change;
    };
    // Null and empty text differ: null keeps the built-in link, while "" replaces it with an empty
    // one. An unknown key is ignored whatever its type, as with the number under "other".
    const std::vector<Row> rows = {
        {"only buy_link", {{"buy_link", "https://buy.example"}}, [](AppLinks& l) { l.buyLink = "https://buy.example"; }},
        {"null keeps", {{"faq_link", nullptr}}, [](AppLinks&) {}},
        {"empty text sets empty", {{"faq_link", ""}}, [](AppLinks& l) { l.faqLink = ""; }},
        {"unknown keys ignored", {{"other", 5}, {"email", "a@b.example"}}, [](AppLinks& l) { l.email = "a@b.example"; }},
        {"all eleven",
         {{"bot_link", "1"}, {"email", "2"}, {"support_link", "3"}, {"support_site", "4"}, {"site_link", "5"},
          {"login_lk", "6"}, {"tgk_link", "7"}, {"privacy_policy", "8"}, {"conditions", "9"}, {"faq_link", "10"},
          {"buy_link", "11"}},
         [](AppLinks& l) { l = AppLinks{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}; }},
    };
    for (const auto& row : rows) {
        AppLinks expected = base;
        row.change(expected);
        EXPECT_EQ(base.copyWithMap(row.document), expected) << row.name;
    }
    // One known key of the wrong type rejects the whole document, even next to a good one: the
    // valid buy_link does not save the document whose email is 5.
    for (const Json& bad : {Json{{"buy_link", "x"}, {"email", 5}}, Json{{"site_link", true}},
                            Json{{"faq_link", Json::array()}}, Json::array()})
        EXPECT_THROW(base.copyWithMap(bad), std::invalid_argument) << bad.dump();
    EXPECT_FALSE(base.botLink.empty());
}

class LinksNotifierTest : public ::testing::Test {
protected:
    LinksNotifierTest() : scope(server.config()) { startLogSection(); }

    // Must run before a notifier is created, because the first fetch starts with it.
    void answerWith(Json answers) { server.script(Json::array({route("GET", "/api/app_links", std::move(answers))})); }
    // Waits for the fetch started at creation to log its outcome.
    std::shared_ptr<LinksNotifier> created() {
        auto notifier = LinksNotifier::create();
        // Any of the three outcomes ends the wait. The entry is looked up in the current log
        // section, so a test that creates several notifiers has to start a new section before
        // each, or an earlier entry would end the wait too soon.
        const bool done = runLoopUntil([] {
            return logHas("INFO", "Links", "Links updated") || logHas("ERROR", "Links", "Links fetch failed") ||
                   logHas("WARN", "Links", "Failed to fetch links");
        });
        EXPECT_TRUE(done);
        return notifier;
    }

    StandinProcess server;
    BackendConfigScope scope;
};

TEST_F(LinksNotifierTest, TwoConnectionErrorsThenSuccessUpdatesTheLinks) {
    answerWith(Json::array({answer(200, {{"buy_link", "https://buy.example"}})}));
    // The first two tries lose their connection and the third gets the scripted answer. Dropped
    // connections are not recorded as requests, which is why just one is expected below.
    server.dropConnections(2);
    auto notifier = created();
    EXPECT_EQ(notifier->state().buyLink, "https://buy.example");
    // The answer held only buy_link, so the other links keep their built-in values.
    EXPECT_EQ(notifier->state().botLink, AppLinks::builtIn().botLink);
    EXPECT_TRUE(logHas("INFO", "Links", "Links updated from API"));
    const Json requests = server.requestsTo("/api/app_links");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"].value("x-app-secret", ""), kTestAppSecret);
    EXPECT_EQ(requests[0]["headers"].value("content-type", ""), "application/json");
    notifier->dispose();
}

TEST_F(LinksNotifierTest, ThreeConnectionErrorsEndTheFetchWithoutAFourthTry) {
    answerWith(Json::array({answer(200, {{"buy_link", "https://buy.example"}})}));
    // Uses up all three tries. The good answer stays scripted, so a further try would be recorded
    // and would change the links.
    server.dropConnections(3);
    auto notifier = created();
    EXPECT_TRUE(logHas("ERROR", "Links", "Links fetch failed: "));
    EXPECT_EQ(notifier->state(), AppLinks::builtIn());
    // A fourth try would have got through.
    EXPECT_TRUE(server.requestsTo("/api/app_links").empty());
    notifier->dispose();
}

TEST_F(LinksNotifierTest, StatusesAndBadDocumentsLeaveTheLinks) {
    struct Row {
        const char* name;
        Json answer;
        const char* level;
        const char* text;
    };
    // A 204 is logged as a warning with its status, the other cases as a failed fetch. The row
    // with the numeric email also has a valid buy_link, which must not be taken over.
    const std::vector<Row> rows = {
        {"404 is not retried", answer(404), "ERROR", "Links fetch failed: "},
        {"204 without a body", {{"status", 204}}, "WARN", "Failed to fetch links: status 204"},
        {"e-mail as a number", answer(200, {{"buy_link", "https://x"}, {"email", 7}}), "ERROR", "Links fetch failed: "},
        {"a list", answer(200, Json::array({"x"})), "ERROR", "Links fetch failed: "},
        {"not JSON", {{"status", 200}, {"body", "<html>"}}, "ERROR", "Links fetch failed: "},
    };
    for (const auto& row : rows) {
        // The order counts: reset the server, script the answer, start the log section, and only
        // then create the notifier, which sends its request right away.
        server.reset();
        answerWith(Json::array({row.answer}));
        startLogSection();
        auto notifier = created();
        EXPECT_TRUE(logHas(row.level, "Links", row.text)) << row.name;
        EXPECT_EQ(notifier->state(), AppLinks::builtIn()) << row.name;
        // One request each: unlike a lost connection, an answer that arrived is not asked for
        // again, even if it is unusable.
        EXPECT_EQ(server.requestsTo("/api/app_links").size(), 1u) << row.name;
        notifier->dispose();
    }
}

TEST_F(LinksNotifierTest, AnOlderAnswerArrivingLaterDoesNotOverwriteANewerOne) {
    answerWith(Json::array({answer(200, {{"site_link", "https://first"}}),
                            {{"status", 200}, {"json", {{"buy_link", "https://older"}}}, {"hold", "older"}},
                            answer(200, {{"buy_link", "https://newer"}})}));
    auto notifier = created();
    // The task starts running when it is created; it is kept so that the test can wait for its end
    // later.
    auto older = notifier->fetch();
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo("/api/app_links").size() == 2; }));
    runTask(notifier->fetch());
    EXPECT_EQ(notifier->state().buyLink, "https://newer");
    // The older answer arrives now and is dropped.
    ASSERT_EQ(server.release("older"), 1);
    // Waits for the older fetch to finish, so the checks below see the state after its answer was
    // handled.
    runTask(std::move(older));
    EXPECT_EQ(notifier->state().buyLink, "https://newer");
    // Came with the first answer. The newer document does not mention site_link, so it survives.
    EXPECT_EQ(notifier->state().siteLink, "https://first");
    notifier->dispose();
}

TEST_F(LinksNotifierTest, TheProviderStartsFromTheBuiltInLinks) {
    answerWith(Json::array({answer(200, {{"bot_link", "https://bot"}})}));
    ProviderContainer container;
    // The first read creates the notifier and returns before any answer can have been handled,
    // hence the built-in links.
    EXPECT_EQ(container.read(linksProvider), AppLinks::builtIn());
    EXPECT_TRUE(runLoopUntil([&] { return container.read(linksProvider).botLink == "https://bot"; }));
}

}  // namespace
}  // namespace tovra::test
