#include "backend_test_support.h"
#include "standin_process.h"

#include "async/start_detached.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

// Starts from a complete, valid entry and applies the changes on top, so a row names only the
// member it is about. With {"version", 209} the result is still complete except that its version
// is a number.
Json entry(std::initializer_list<std::pair<const char*, Json>> changes = {}) {
    Json json = {{"version", "2.0.9"},   {"os", "windows"},     {"download_urls", Json::array()},
                 {"is_stable", true},    {"has_beta", false},   {"is_beta", false},
                 {"is_forbidden", false}, {"is_undesired", false}, {"is_deprecated", false},
                 {"user_message", nullptr}};
    for (const auto& [key, value] : changes) {
        // Removal has a mark of its own because null is a legitimate value here: user_message is
        // null in the base entry, so null could not also mean "leave this member out".
        if (value.is_discarded())
            json.erase(key);
        else
            json[key] = value;
    }
    return json;
}
// Passed as a value, it makes entry() erase the member. A discarded value is not something a JSON
// document can contain, so it cannot clash with a value under test.
const Json kRemove = Json(Json::value_t::discarded);

// The four flags are all bool and go into the aggregate by position, so a swapped pair still
// compiles. The order is stable, has beta, is beta, forbidden; the addresses come last here but
// first in AppVersion.
AppVersion version(bool stable, bool hasBeta, bool beta, bool forbidden, std::vector<std::string> urls) {
    return AppVersion{std::move(urls), stable, hasBeta, beta, forbidden};
}

TEST(AppVersionTest, EntriesAreReadOnlyWhenEveryMemberHasItsType) {
    struct Row {
        const char* name;
        Json json;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"complete", entry(), true},
        {"without user_message", entry({{"user_message", kRemove}}), true},
        {"user_message text", entry({{"user_message", "hi"}}), true},
        {"user_message number", entry({{"user_message", 3}}), false},
        {"without os", entry({{"os", kRemove}}), false},
        {"version number", entry({{"version", 209}}), false},
        {"download_urls with a number", entry({{"download_urls", Json::array({"https://a", 1})}}), false},
        {"download_urls not a list", entry({{"download_urls", "https://a"}}), false},
        {"is_stable as text", entry({{"is_stable", "true"}}), false},
        {"is_forbidden as number", entry({{"is_forbidden", 1}}), false},
        {"without is_deprecated", entry({{"is_deprecated", kRemove}}), false},
        {"not an object", Json::array(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(AppVersion::fromJson(&row.json).has_value(), row.valid) << row.name;
    // The parser takes a pointer, and a null pointer gives no entry instead of being followed.
    EXPECT_FALSE(AppVersion::fromJson(nullptr).has_value());
    // is_stable stays true from the base entry while is_beta is turned on, so the expected value
    // has both flags set: the parser copies them and does not weigh one against the other.
    const Json full = entry({{"download_urls", Json::array({"https://a", "https://b"})}, {"is_beta", true}});
    EXPECT_EQ(AppVersion::fromJson(&full), version(true, false, true, false, {"https://a", "https://b"}));
}

TEST(AppVersionTest, DerivedFlagsFollowTheVersionsAndTheBetaSetting) {
    // The state lists the current, the new and the old entry, in that order; the remaining columns
    // are what the four functions below must return for it.
    struct Row {
        const char* name;
        AppVersionState state;
        bool beta;
        bool optional;
        bool forbidden;
        bool reverse;
        std::optional<std::string> url;
    };
    const auto current = version(true, false, false, false, {});
    const auto currentBeta = version(false, true, true, false, {});
    // A stable update is optional as soon as it has an address. A beta update also needs the beta
    // setting and a current version with has_beta: currentBeta with beta on gives true, current
    // with beta on gives false. Without a current entry nothing is optional, though the address is
    // still reported. Forbidden and back-to-stable hold only with an address to go to, and the
    // address of the old entry does not show up in downloadUrlOf.
    const std::vector<Row> rows = {
        {"stable update, beta off", {current, version(true, false, false, false, {"https://new"}), std::nullopt},
         false, true, false, false, "https://new"},
        {"stable update without address", {current, version(true, false, false, false, {}), std::nullopt}, true,
         false, false, false, std::nullopt},
        {"beta update, beta off", {currentBeta, version(false, false, true, false, {"https://b"}), std::nullopt},
         false, false, false, false, "https://b"},
        {"beta update, beta on", {currentBeta, version(false, false, true, false, {"https://b"}), std::nullopt},
         true, true, false, false, "https://b"},
        {"beta update, current has no beta", {current, version(false, false, true, false, {"https://b"}), std::nullopt},
         true, false, false, false, "https://b"},
        {"forbidden with an update", {version(true, false, false, true, {}), version(true, false, false, false, {"https://n"}), std::nullopt},
         false, true, true, false, "https://n"},
        {"forbidden without an address", {version(true, false, false, true, {}), version(true, false, false, false, {}), std::nullopt},
         false, false, false, false, std::nullopt},
        {"no current version", {std::nullopt, version(true, false, false, false, {"https://n"}), std::nullopt}, true,
         false, false, false, "https://n"},
        {"back to stable", {currentBeta, std::nullopt, version(true, false, false, false, {"https://old"})}, false,
         false, false, true, std::nullopt},
        {"back to stable without address", {currentBeta, std::nullopt, version(true, false, false, false, {})}, false,
         false, false, false, std::nullopt},
        {"empty", {}, true, false, false, false, std::nullopt},
    };
    // Only optionalUpdateOf takes the beta setting; the other three results depend on the state
    // alone.
    for (const auto& row : rows) {
        EXPECT_EQ(AppVersionNotifier::optionalUpdateOf(row.state, row.beta), row.optional) << row.name;
        EXPECT_EQ(AppVersionNotifier::forbiddenOf(row.state), row.forbidden) << row.name;
        EXPECT_EQ(AppVersionNotifier::reverseToStableOf(row.state), row.reverse) << row.name;
        EXPECT_EQ(AppVersionNotifier::downloadUrlOf(row.state), row.url) << row.name;
    }
}

TEST(AppVersionTest, OnlyRussianAsksInRussian) {
    for (const char* code : {"ru"}) EXPECT_EQ(AppVersionNotifier::checkLanguage(code), "ru");
    // The match is exact, so "RU" falls back to English just like the empty code and the unknown
    // "xx".
    for (const char* code : {"en", "uk", "ar", "fa", "", "RU", "xx"}) EXPECT_EQ(AppVersionNotifier::checkLanguage(code), "en") << code;
}

// The order of the members matters. The scope needs the server's configuration, the storage needs
// the directory's path and the container needs the storage. Destruction runs the other way, so the
// container goes first, while the directory, the backend override and the server still exist.
class AppVersionNotifierTest : public ::testing::Test {
protected:
    AppVersionNotifierTest()
        : scope(server.config()),
          storage(std::make_shared<StorageDataSourceImpl>(directory.path())),
          container({storageProvider.overrideWithValue(storage)}) {
        // The log is shared by the whole process; without a new section answered() would also
        // count responses from earlier tests.
        startLogSection();
    }

    // Has to be called before the notifier is obtained, because obtaining it already sends a
    // request.
    void answerWith(Json answers) {
        server.script(Json::array({route("POST", "/api/app_version/check", std::move(answers))}));
    }
    // Counts responses of any status: the 500 in the language test raises it to 1 as well.
    int answered() { return logCount("INFO", "Version", "checkAppVersion response ["); }

    StandinProcess server;
    BackendConfigScope scope;
    QTemporaryDir directory;
    std::shared_ptr<StorageDataSource> storage;
    ProviderContainer container;
};

// The second answer replaces the current entry but has null for the new one, so the new entry of
// the first answer stays in the state.
TEST_F(AppVersionNotifierTest, LaterAnswerWithoutAnEntryKeepsTheEarlierOne) {
    answerWith(Json::array(
        {answer(200, {{"current_version", entry()},
                      {"new_version", entry({{"version", "2.1.0"}, {"download_urls", Json::array({"https://n"})}})}}),
         answer(200, {{"current_version", entry({{"is_forbidden", true}})}, {"new_version", nullptr}})}));
    auto& notifier = container.notifier(appVersionProvider);
    // Waits for the check that began with the notifier, so that the explicit check below is
    // certain to get the second scripted answer.
    ASSERT_TRUE(runLoopUntil([&] { return answered() == 1; }));
    EXPECT_TRUE(notifier.hasOptionalUpdate());
    EXPECT_EQ(notifier.downloadUrl(), "https://n");

    runTask(notifier.check());
    EXPECT_TRUE(notifier.state().currentVersion->isForbidden);
    EXPECT_EQ(notifier.downloadUrl(), "https://n");
    // Needs both answers at once: the flag came with the second, the address without which
    // forbiddenOf gives false came with the first.
    EXPECT_TRUE(notifier.isForbiddenVersion());

    const Json requests = server.requestsTo("/api/app_version/check");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"].value("x-app-secret", ""), kTestAppSecret);
    // The recorded body is the raw text that was sent, hence the second parse.
    const Json body = Json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["os"], "windows");
    EXPECT_EQ(body["version"], "2.0.9");
}

TEST_F(AppVersionNotifierTest, TheLanguageComesFromTheSettingsAndBetaIsReadFromThem) {
    answerWith(Json::array({answer(500), answer(200, {{"current_version", entry({{"has_beta", true}})},
                                                     {"new_version", entry({{"is_stable", false},
                                                                            {"is_beta", true},
                                                                            {"download_urls", Json::array({"https://b"})}})}})}));
    // Set before the notifier exists, so that its very first request already carries "ru".
    runTask(container.notifier(settingsProvider).setLocale("ru"));
    auto& notifier = container.notifier(appVersionProvider);
    ASSERT_TRUE(runLoopUntil([&] { return answered() == 1; }));
    // The 500 ends the first check without an entry, and the state stays empty.
    EXPECT_FALSE(notifier.state().currentVersion.has_value());
    runTask(container.notifier(settingsProvider).setLocale("uk"));
    runTask(notifier.check());
    // The beta entry has arrived with an address and the current version has has_beta, so only the
    // setting still holds the offer back.
    EXPECT_FALSE(notifier.hasOptionalUpdate());
    runTask(container.notifier(settingsProvider).setReceiveBetaUpdates(true));
    EXPECT_TRUE(notifier.hasOptionalUpdate());
    // Still two requests: changing the locale and switching beta on sent none, so the offer above
    // came from the state already held.
    const Json requests = server.requestsTo("/api/app_version/check");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>())["lang"], "ru");
    EXPECT_EQ(Json::parse(requests[1]["body"].get<std::string>())["lang"], "en");
}

// The second answer holds a valid current entry next to an old_version that is plain text. The bad
// member fails the whole answer, so the valid half must not reach the state either.
TEST_F(AppVersionNotifierTest, AnEntryThatIsNoObjectChangesNothing) {
    answerWith(Json::array({answer(200, {{"current_version", entry()}}),
                            answer(200, {{"current_version", entry({{"is_forbidden", true}})}, {"old_version", "2.0.0"}})}));
    auto& notifier = container.notifier(appVersionProvider);
    ASSERT_TRUE(runLoopUntil([&] { return answered() == 1; }));
    // A copy of the full state, so the comparison after the failed check covers all of its
    // entries.
    const auto before = notifier.state();
    EXPECT_THROW(runTask(notifier.check()), std::runtime_error);
    EXPECT_EQ(notifier.state(), before);
    EXPECT_FALSE(notifier.state().currentVersion->isForbidden);
}

TEST_F(AppVersionNotifierTest, AnOlderAnswerArrivingLaterDoesNotOverwriteANewerOne) {
    // Three answers for three requests: the notifier's own check, one that the server holds back
    // under the name "older", and one that is answered at once. The last has no current entry, so
    // the one from the first answer must remain.
    answerWith(Json::array({answer(200, {{"current_version", entry()}}),
                            {{"status", 200},
                             {"json", {{"current_version", entry({{"is_forbidden", true}})},
                                       {"new_version", entry({{"download_urls", Json::array({"https://old"})}})}}},
                             {"hold", "older"}},
                            answer(200, {{"new_version", entry({{"download_urls", Json::array({"https://newer"})}})}})}));
    auto& notifier = container.notifier(appVersionProvider);
    ASSERT_TRUE(runLoopUntil([&] { return answered() == 1; }));
    // Runs detached because its answer is held; waiting for it here would block the test.
    startDetached(notifier.check(), "older check");
    // The held request has to reach the server before the next one is sent, otherwise the two
    // would swap their scripted answers.
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo("/api/app_version/check").size() == 2; }));
    runTask(notifier.check());
    EXPECT_EQ(notifier.downloadUrl(), "https://newer");
    ASSERT_EQ(server.release("older"), 1);
    // The third response line shows that the held answer did arrive, so the checks below test that
    // it was dropped and not merely that it was late.
    ASSERT_TRUE(runLoopUntil([&] { return answered() == 3; }));
    // The older one answered last but lost.
    EXPECT_EQ(notifier.downloadUrl(), "https://newer");
    // The older answer carried is_forbidden as true; a false here shows that no part of it was
    // merged.
    EXPECT_FALSE(notifier.state().currentVersion->isForbidden);
}

TEST_F(AppVersionNotifierTest, TheTimerChecksAgain) {
    BackendConfig config = server.config();
    config.versionCheckPeriod = 400ms;
    // Takes the place of the fixture's configuration and has to be there before the notifier is
    // obtained, since the short period comes from it.
    BackendConfigScope fast(config);
    answerWith(Json::array({answer(200, {{"current_version", entry()}})}));
    container.notifier(appVersionProvider);
    // The first response belongs to the check at creation, so a second one can only come from the
    // timer. More than two are fine, because the timer may fire again before the loop looks.
    EXPECT_TRUE(runLoopUntil([&] { return answered() >= 2; }, 60s));
}

}  // namespace
}  // namespace tovra::test
