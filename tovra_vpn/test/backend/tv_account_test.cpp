#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/readers/pick_translation.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/data/datasources/remote/tv_keys_console.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/domain/entities/tv_traffic_exception.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

const std::string kToken = std::string(kTokenMark) + "1";

// A discarded value leaves its field out, so keyItem("", "x", kNone) gives
// {"key":"","key_type":"x"}. This lets the tables tell a missing field from an empty one.
Json keyItem(Json key, Json type, Json translations) {
    Json item = Json::object();
    if (!key.is_discarded()) item["key"] = std::move(key);
    if (!type.is_discarded()) item["key_type"] = std::move(type);
    if (!translations.is_discarded()) item["translations"] = std::move(translations);
    return item;
}
// Null could not play this part, because null is itself a value that a server may send.
const Json kNone = Json(Json::value_t::discarded);
// Keeps the order given and allows a language twice, which the row about the later English name
// depends on.
Json names(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    Json list = Json::array();
    for (const auto& [lang, name] : pairs) list.push_back({{"lang", lang}, {"name", name}});
    return list;
}

class TvAccountTest : public ::testing::Test {
protected:
    // The scope needs the running server's ports, so the server has to stay declared above it.
    // Destruction runs the other way round: the configuration is withdrawn before the server
    // stops.
    TvAccountTest() : scope(server.config()) { startLogSection(); }

    StandinProcess server;
    BackendConfigScope scope;
    std::vector<std::string> console;
    // Collects the console lines in the fixture instead of printing them, so tests can count and
    // compare them.
    const TvKeysConsoleSink sink = [this](const QString& line) { console.push_back(line.toStdString()); };
};

// In the second row the Russian name is empty and so does not count; of the two English names the
// last one, "Second", is taken. German alone is no match for "ru" or English and gives the
// fallback.
TEST(PickTranslationTest, ChoosesTheLanguageThenTheLastEnglishThenTheFallback) {
    struct Row {
        const char* name;
        Json translations;
        const char* lang;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"exact language", names({{"en", "Key"}, {"ru", "Ключ"}}), "ru", "Ключ"},
        {"later English wins, empty names skipped",
         names({{"en", "First"}, {"ru", ""}, {"en", "Second"}}), "ru", "Second"},
        {"neither language nor English", names({{"de", "Schlüssel"}}), "ru", "fallback"},
        {"not a list", Json{{"lang", "ru"}}, "ru", "fallback"},
        {"items that are no objects or carry no text name",
         Json::array({"ru", {{"lang", "ru"}, {"name", 5}}, {{"lang", "ru"}}, {{"lang", 1}, {"name", "x"}}}), "ru",
         "fallback"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(pickTranslation(row.translations, row.lang, "fallback"), row.expected) << row.name;
}

TEST_F(TvAccountTest, KeyAnswersMapToKeysOrFailures) {
    struct Row {
        const char* name;
        Json answer;
        std::vector<TvKey> keys;
        // When set, the call must give no keys. When empty, there must be no failure and the list
        // has to match, even if it is an empty list.
        std::optional<FailureKind> failure;
        // Compared for each failure, so an empty value asserts that the failure carries no code.
        std::optional<std::string> code;
        std::optional<int> status;
    };
    const std::string link = std::string(kLinkMark) + "a@127.0.0.1:443#A";
    // The title is the translation for the language asked for, then the key type, then an empty
    // text: a key of type "basic" with just a German name is titled "basic". Unusable items are
    // skipped and a "keys" field that is no list gives an empty success, but a body that is itself
    // a list is a server failure. A 404 means an expired subscription when it carries the code
    // shown, and a server failure without one.
    const std::vector<Row> rows = {
        {"one usable item of three",
         answer(200, {{"keys", Json::array({keyItem(link, "premium", names({{"ru", "Премиум"}})),
                                            keyItem("", "x", kNone), "not an object"})}}),
         {{"premium", link, "Премиум"}}, std::nullopt, std::nullopt, std::nullopt},
        {"no type and no translations", answer(200, {{"keys", Json::array({keyItem(link, kNone, kNone)})}}),
         {{"", link, ""}}, std::nullopt, std::nullopt, std::nullopt},
        {"type as the title", answer(200, {{"keys", Json::array({keyItem(link, "basic", names({{"de", "Basis"}}))})}}),
         {{"basic", link, "basic"}}, std::nullopt, std::nullopt, std::nullopt},
        {"a key of the wrong type is skipped", answer(200, {{"keys", Json::array({keyItem(12345, "basic", kNone)})}}),
         {}, std::nullopt, std::nullopt, std::nullopt},
        {"keys not a list", answer(200, {{"keys", "nope"}}), {}, std::nullopt, std::nullopt, std::nullopt},
        {"401 with a code", answer(401, {{"detail", {{"error", "token_revoked"}}}}), {},
         FailureKind::tvSessionInvalid, "token_revoked", std::nullopt},
        {"404 inactive subscription", answer(404, {{"detail", {{"error", "no_vless_config"}}}}), {},
         FailureKind::subscriptionExpired, "no_vless_config", std::nullopt},
        {"404 without a code", answer(404, Json::object()), {}, FailureKind::server, std::nullopt, 404},
        {"200 with a list body", answer(200, Json::array({keyItem(link, "x", kNone)})), {}, FailureKind::server,
         std::nullopt, 200},
        {"500", answer(500, {{"keys", Json::array({keyItem(link, "x", kNone)})}}), {}, FailureKind::server,
         std::nullopt, 500},
    };
    for (const auto& row : rows) {
        // Clears the record, so the count of exactly one request below holds per row and also
        // shows that a 500 is not retried.
        server.reset();
        server.script(Json::array({route("POST", "/api/tv/keys", Json::array({row.answer}))}));
        const auto [keys, failure] = runTask(fetchTvKeysFromApi(kToken, "ru", sink));
        if (row.failure) {
            ASSERT_TRUE(failure) << row.name;
            EXPECT_EQ(failure->kind(), *row.failure) << row.name;
            EXPECT_EQ(failure->code(), row.code) << row.name;
            EXPECT_FALSE(keys.has_value()) << row.name;
            if (row.status) {
                ASSERT_TRUE(failure->as<ServerFailure>()) << row.name;
                EXPECT_EQ(failure->as<ServerFailure>()->statusCode(), row.status) << row.name;
            }
        } else {
            EXPECT_FALSE(failure) << row.name;
            ASSERT_TRUE(keys.has_value()) << row.name;
            EXPECT_EQ(*keys, row.keys) << row.name;
        }
        const Json requests = server.requestsTo("/api/tv/keys");
        ASSERT_EQ(requests.size(), 1u) << row.name;
        // The body is an empty object because the token travels in a header.
        EXPECT_EQ(requests[0]["body"], "{}");
        EXPECT_EQ(requests[0]["headers"].value("x-tv-token", ""), kToken);
        EXPECT_EQ(requests[0]["headers"].value("accept", ""), "application/json");
        // TV calls identify themselves by the TV token and must not send the application secret.
        EXPECT_FALSE(requests[0]["headers"].contains("x-app-secret"));
    }
    EXPECT_TRUE(logHas("WARN", "TvKeys", "fetchTvKeys unexpected status: 500, body: "));
}

TEST_F(TvAccountTest, KeyConsoleLinesCountKeysAndNeverCarryLinks) {
    const std::string link = std::string(kLinkMark) + "b@127.0.0.1:443#B";
    // Three items with one usable among them: the second has an empty key and the third is a
    // number.
    server.script(Json::array({route(
        "POST", "/api/tv/keys",
        Json::array({answer(200, {{"keys", Json::array({keyItem(link, "premium", names({{"en", "Premium"}})),
                                                        keyItem("", "x", kNone), 7})}})}))}));
    runTask(fetchTvKeysFromApi(kToken, "ru", sink));
    // One line gives the HTTP status and one the summary; a further line, such as a dump of the
    // body, would fail here.
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0], "[TvKeys] ответ сервера /tv/keys (HTTP 200)");
    // The total counts the skipped items too, hence 1 of 3. The call asks for "ru", but the name
    // shown is the English one, as there is no Russian name.
    EXPECT_EQ(console[1], "[TvKeys] разобрано ключей: 1 из 3, имена: Premium");
    for (const auto& line : console) EXPECT_EQ(line.find(kLinkMark), std::string::npos);
}

TEST_F(TvAccountTest, ConsoleTextsAreCutInPiecesOfEightHundred) {
    // Exactly 800 units still fit in one line, which carries no piece number.
    printTvKeysConsole(std::string(800, 'a'), sink);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "[TvKeys] " + std::string(800, 'a'));
    // The sink appends, so the line from the first call has to go before the pieces are counted.
    console.clear();
    // UTF-16 units count, not bytes.
    printTvKeysConsole(std::string(800, 'b') + std::string(800, 'c') + "ж" + std::string(99, 'd'), sink);
    // The text has 800 + 800 + 1 + 99 = 1700 units, which gives pieces of 800, 800 and 100. The
    // Cyrillic letter is one unit but two bytes in UTF-8, and it must open the third piece whole.
    ASSERT_EQ(console.size(), 3u);
    EXPECT_EQ(console[0], "[TvKeys] [1/3] " + std::string(800, 'b'));
    EXPECT_EQ(console[1], "[TvKeys] [2/3] " + std::string(800, 'c'));
    EXPECT_EQ(console[2], "[TvKeys] [3/3] ж" + std::string(99, 'd'));
}

TEST_F(TvAccountTest, KeysTransportFailureIsANetworkFailure) {
    BackendConfig config = server.config();
    config.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    // Takes the place of the fixture's configuration until the test ends.
    BackendConfigScope offline(config);
    const auto [keys, failure] = runTask(fetchTvKeysFromApi(kToken, "en", sink));
    EXPECT_FALSE(keys.has_value());
    EXPECT_EQ(failure, NetworkFailure::keysUnavailable());
    EXPECT_TRUE(logHas("ERROR", "TvKeys", "fetchTvKeys failed"));
    // Without an answer there is neither a status nor a key count to print; the failure goes to
    // the log instead.
    EXPECT_TRUE(console.empty());
}

TEST_F(TvAccountTest, RepositorySignsOutOnARefusedTokenAndNeedsAToken) {
    // Declared before the storage, so the directory is removed after the storage object that uses
    // it has been destroyed.
    QTemporaryDir directory;
    auto storage = std::make_shared<StorageDataSourceImpl>(directory.path());
    TvAccountRepositoryImpl repository(storage);

    EXPECT_FALSE(runTask(repository.hasSession()));
    const auto [noKeys, noToken] = runTask(repository.fetchKeys("en"));
    EXPECT_EQ(noToken, TvSessionInvalidFailure::instance());
    // Without a token the repository fails by itself: the server must not have seen a request on
    // any path.
    EXPECT_TRUE(server.requests().empty());

    // A stored but empty token must count as no session, just like a missing one.
    runTask(storage->setString("tv-token", ""));
    EXPECT_FALSE(runTask(repository.hasSession()));

    runTask(storage->setString("tv-token", kToken));
    EXPECT_TRUE(runTask(repository.hasSession()));
    // The store that holds the token is readable by the user only.
    for (const auto& info : QDir(directory.path()).entryInfoList(QDir::Files))
        EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0) << info.filePath().toStdString();

    // The 401 makes the repository drop its token. The checks below look at this from both sides:
    // the session is gone, and so is the stored value.
    server.script(Json::array({route("POST", "/api/tv/keys", Json::array({answer(401, {{"detail", {{"error", "gone"}}}})}))}));
    const auto [keys, failure] = runTask(repository.fetchKeys("en"));
    ASSERT_TRUE(isFailure<TvSessionInvalidFailure>(failure));
    EXPECT_EQ(failure->code(), "gone");
    EXPECT_FALSE(runTask(repository.hasSession()));
    EXPECT_FALSE(runTask(storage->getString("tv-token")).has_value());
    EXPECT_TRUE(logHas("WARN", "TvAccount", "/tv/keys: 401 gone → сбрасываю сессию"));

    // The token has to be stored again, because the refused call above removed it.
    runTask(storage->setString("tv-token", kToken));
    server.script(Json::array({route("POST", "/api/tv/keys", Json::array({answer(500)}))}));
    // The result is ignored on purpose: what counts is that a 500, unlike a 401, leaves the
    // session in place.
    runTask(repository.fetchKeys("en"));
    EXPECT_TRUE(runTask(repository.hasSession()));
}

TEST_F(TvAccountTest, TrafficAnswersMapToCountersOrErrorKinds) {
    struct Row {
        const char* name;
        Json answer;
        // A row sets either this or the error, and that decides which branch of the loop below may
        // run.
        std::optional<TvTrafficData> data;
        std::optional<TvTrafficErrorKind> error;
    };
    // This is 2 to the power of 30, so 1.5 times it in bytes must read as 1.5 in the result.
    const double gib = 1073741824.0;
    // Bytes are converted and win where present; a null counter falls through to its gigabyte
    // field, and a missing limit gives 0. A type is named by its translation, then by its key,
    // then by an empty text. Items that are no objects are skipped, but a counter given as text
    // fails the whole answer instead of being read as 0.
    const std::vector<Row> rows = {
        {"bytes and gigabytes",
         answer(200, {{"tariff", {{"translations", names({{"en", "Pro"}})}}},
                      {"traffic_types", Json::array({{{"used_bytes", 1.5 * gib}, {"limit_gb", 10}, {"type_key", "main"}},
                                                     {{"used_gb", 2}, {"type_key", "extra"},
                                                      {"translations", names({{"ru", "Доп"}})}},
                                                     "skipped"})}}),
         TvTrafficData{"Pro", {{1.5, 10, "main"}, {2, 0, "Доп"}}}, std::nullopt},
        {"null counters fall through", answer(200, {{"traffic_types", Json::array({{{"used_bytes", nullptr},
                                                                                      {"used_gb", 3},
                                                                                      {"limit_bytes", nullptr}}})}}),
         TvTrafficData{std::nullopt, {{3, 0, ""}}}, std::nullopt},
        {"tariff not an object, empty translation", answer(200, {{"tariff", "Pro"}, {"traffic_types", "none"}}),
         TvTrafficData{}, std::nullopt},
        {"tariff with an empty name", answer(200, {{"tariff", {{"translations", names({{"ru", ""}})}}}}),
         TvTrafficData{}, std::nullopt},
        {"401", answer(401), std::nullopt, TvTrafficErrorKind::needsAuth},
        {"500", answer(500), std::nullopt, TvTrafficErrorKind::generic},
        {"200 with a list", answer(200, Json::array()), std::nullopt, TvTrafficErrorKind::generic},
        {"a counter given as text", answer(200, {{"traffic_types", Json::array({{{"used_gb", "2"}}})}}), std::nullopt,
         TvTrafficErrorKind::generic},
    };
    for (const auto& row : rows) {
        server.script(Json::array({route("POST", "/api/tv/traffic", Json::array({row.answer}))}));
        // This call reports failure by exception, not in a pair. A result in an error row and an
        // exception in a data row both fail the assertion at the top of their branch.
        try {
            const TvTrafficData data = runTask(fetchTvTraffic(kToken, "ru"));
            ASSERT_TRUE(row.data.has_value()) << row.name;
            EXPECT_EQ(data, *row.data) << row.name;
        } catch (const TvTrafficException& error) {
            ASSERT_TRUE(row.error.has_value()) << row.name << ": " << error.what();
            EXPECT_EQ(error.kind(), *row.error) << row.name;
        }
    }
    const Json requests = server.requestsTo("/api/tv/traffic");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["headers"].value("x-tv-token", ""), kToken);
    // As with the keys, the TV token is sent and the application secret is not.
    EXPECT_FALSE(requests[0]["headers"].contains("x-app-secret"));
    EXPECT_TRUE(logHas("WARN", "TvTraffic", "fetchTvTraffic unexpected status: 500"));
}

TEST_F(TvAccountTest, TrafficValueNeedsAStoredTokenAndFetchesAgainAfterItWasDropped) {
    QTemporaryDir directory;
    auto storage = std::make_shared<StorageDataSourceImpl>(directory.path());
    // A try block is used because the kind inside the exception is checked; the added failure
    // covers the case where nothing is thrown.
    try {
        runTask(loadTvTraffic(storage, "en"));
        ADD_FAILURE() << "expected needsAuth";
    } catch (const TvTrafficException& error) {
        EXPECT_EQ(error.kind(), TvTrafficErrorKind::needsAuth);
    }
    // The missing token is noticed before a request is made.
    EXPECT_TRUE(server.requestsTo("/api/tv/traffic").empty());

    runTask(storage->setString("tv-token", kToken));
    server.script(Json::array({route("POST", "/api/tv/traffic",
                                     Json::array({answer(200, {{"traffic_types", Json::array({{{"used_gb", 1}}})}})}))}));
    // Puts the test's storage in place of the provider's own, so the provider reads the token
    // stored above.
    ProviderContainer container({storageProvider.overrideWithValue(storage)});
    {
        // The subscription keeps the provider in use while its value is awaited. Leaving this
        // block ends it, which allows the container to drop the provider.
        auto subscription = container.listen(tvTrafficProvider, [](const auto*, const auto&) {});
        const TvTrafficData data = runTask(container.future(tvTrafficProvider));
        EXPECT_EQ(data.types.size(), 1u);
    }
    // Dropping takes a turn of the event loop, so the test waits for it. Reading again too early
    // could find the old value and send no second request.
    ASSERT_TRUE(runLoopUntil([&] { return !container.exists(tvTrafficProvider); }));
    runTask(container.future(tvTrafficProvider));
    // One request came from the first read and one after the drop; the single scripted answer
    // served both.
    EXPECT_EQ(server.requestsTo("/api/tv/traffic").size(), 2u);
}

TEST_F(TvAccountTest, DeeplinkCodeAnswersMapToResults) {
    struct Row {
        const char* name;
        Json answer;
        DeeplinkAuthResult expected;
    };
    using Kind = DeeplinkAuthErrorKind;
    // The wait on a 429 may be a number or text: " 0x1F " is trimmed and read as 16 + 15 = 31.
    // Values such as 1e300 or 99999999999 do not fit an int, whose largest value is 2147483647, so
    // the failure stays a rate limit without a number. A 200 whose token is empty or not text is a
    // generic failure, never a success.
    const std::vector<Row> rows = {
        {"token", answer(200, {{"token", kToken}}), DeeplinkAuthSuccess{kToken}},
        {"empty token", answer(200, {{"token", ""}}), DeeplinkAuthFailure{Kind::generic, std::nullopt}},
        {"token of the wrong type", answer(200, {{"token", 12}}), DeeplinkAuthFailure{Kind::generic, std::nullopt}},
        {"401", answer(401), DeeplinkAuthFailure{Kind::userInactive, std::nullopt}},
        {"404", answer(404), DeeplinkAuthFailure{Kind::notFound, std::nullopt}},
        {"410", answer(410), DeeplinkAuthFailure{Kind::expired, std::nullopt}},
        {"429 integer", answer(429, {{"detail", {{"retry_after", 7}}}}), DeeplinkAuthFailure{Kind::rateLimit, 7}},
        {"429 text", answer(429, {{"detail", {{"retry_after", "30"}}}}), DeeplinkAuthFailure{Kind::rateLimit, 30}},
        {"429 hexadecimal text", answer(429, {{"detail", {{"retry_after", " 0x1F "}}}}),
         DeeplinkAuthFailure{Kind::rateLimit, 31}},
        {"429 detail is a text", answer(429, {{"detail", "slow down"}}),
         DeeplinkAuthFailure{Kind::rateLimit, std::nullopt}},
        {"429 huge number", answer(429, {{"detail", {{"retry_after", 1e300}}}}),
         DeeplinkAuthFailure{Kind::rateLimit, std::nullopt}},
        {"429 beyond int", answer(429, {{"detail", {{"retry_after", 99999999999LL}}}}),
         DeeplinkAuthFailure{Kind::rateLimit, std::nullopt}},
        {"500", answer(500, {{"detail", {{"error", "boom"}}}}), DeeplinkAuthFailure{Kind::generic, std::nullopt}},
    };
    for (const auto& row : rows) {
        server.script(Json::array({route("POST", "/api/tv/auth/verify-deeplink-code", Json::array({row.answer}))}));
        EXPECT_EQ(runTask(verifyDeeplinkCode("code-1")), row.expected) << row.name;
    }
    const Json requests = server.requestsTo("/api/tv/auth/verify-deeplink-code");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["body"], "{\"code\":\"code-1\"}");
    // The code is exchanged for a token, so there is no token to send yet.
    EXPECT_FALSE(requests[0]["headers"].contains("x-tv-token"));
    EXPECT_FALSE(requests[0]["headers"].contains("x-app-secret"));
    // A 200 without a usable token must still leave a warning, since its status alone would look
    // like success.
    EXPECT_TRUE(logHas("WARN", "DeeplinkAuth", "verifyDeeplinkCode: 200 без токена, body: "));
    EXPECT_TRUE(logHas("WARN", "DeeplinkAuth", "verifyDeeplinkCode unexpected status: 500, error: boom, body: "));

    BackendConfig config = server.config();
    config.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    // Nested over the fixture's scope, so the next call goes to the closed port.
    BackendConfigScope offline(config);
    // The inner parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(runTask(verifyDeeplinkCode("code-2")), (DeeplinkAuthResult{DeeplinkAuthFailure{Kind::network, std::nullopt}}));
    EXPECT_TRUE(logHas("ERROR", "DeeplinkAuth", "verifyDeeplinkCode failed"));
}

}  // namespace
}  // namespace tovra::test
