#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "support/run_task.h"
#include "testing/manual_clock.h"

#include <QFuture>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tovra::test {
namespace {


class ApiClientTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so the log section opens once the server object
    // exists. GoogleTest makes a new fixture for each test, so neither server records nor log
    // counts carry over between tests.
    ApiClientTest() { startLogSection(); }
    StandinProcess server;
};

// A body of only white space is no document; white space around one is
// allowed; a body that is not JSON (a subscription's list) is no document.
TEST(DecodeJsonBody, WhiteSpaceAloneIsNoDocument) {
    struct Case {
        const char* name;
        QByteArray body;
        // Empty means the decoder must report that there is no document.
        std::optional<Json> document;
    };
    // The zero byte is passed with its length, because a QByteArray made from a bare literal stops
    // at the first zero and would only repeat the empty case.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"white space of every kind", " \t\r\n\v\f", std::nullopt},
        {"an object in white space", " \n{\"a\":1}\r\n", Json{{"a", 1}}},
        {"a list", "[1,2]", Json::array({1, 2})},
        {"a subscription's lines", "vless://u@h:1#a\nvless://u@h:2#b\n", std::nullopt},
        {"a zero byte is not white space", QByteArray("\0", 1), std::nullopt},
    };
    for (const auto& c : cases) {
        // A body that is no document comes back as a discarded value, not as an exception, so
        // callers have to ask is_discarded() before they use it.
        const Json decoded = decodeJsonBody(c.body);
        EXPECT_EQ(decoded.is_discarded(), !c.document) << c.name;
        // A discarded value has nothing to compare, so the content is checked only where a
        // document is expected.
        if (c.document) {
            EXPECT_EQ(decoded, *c.document) << c.name;
        }
    }
}

// The first call starts at index 0, is refused there and at index 1, and gets its 425 at index 2.
// The second call must start at index 2, so it reaches the server with no further switch.
TEST_F(ApiClientTest, RotationMovesOnAfterRefusedBasesAndStaysOnTheOneThatAnswered) {
    BackendConfig config = server.config();
    const std::string dead1 = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/";
    const std::string dead2 = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/";
    config.apiDomains = {dead1, dead2, server.apiBase()};
    // The base ends in a slash and the method's path starts with one, so the route holds both. The
    // one scripted 425 serves both calls.
    server.script(Json::array({route("POST", "/api//get_qr_connect/", Json::array({answer(425)}))}));
    ApiClient client(config);

    const HttpResponse first = runTask(client.getQrConnect("code-1"));
    // 425 is an error status, yet it is still an answer from the server: it ends the rotation and
    // is returned, not thrown.
    EXPECT_EQ(first.status, 425);
    EXPECT_EQ(client.domainIndex(), 2);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен: " + dead2), 1);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен: " + server.apiBase()), 1);

    const HttpResponse second = runTask(client.getQrConnect("code-2"));
    EXPECT_EQ(second.status, 425);
    // The shorter text matches a switch to any address. The count stays at the two switches of the
    // first call, which shows that the second made none.
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен"), 2);
    EXPECT_EQ(server.requestsTo("/api//get_qr_connect/").size(), 2u);
}

// With three bases the client logs three switches, 0 to 1, 1 to 2 and 2 back to 0. The last
// refusal moves the index too, which is why it ends where it began, and the caller gets the
// transport error.
TEST_F(ApiClientTest, AllBasesRefusingRethrowsAndLeavesTheIndexWhereItWas) {
    BackendConfig config = server.config();
    config.apiDomains.clear();
    for (int i = 0; i < 3; ++i)
        config.apiDomains.push_back("https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/");
    ApiClient client(config);
    try {
        runTask(client.newQrConnect("code"));
        // Reached only if the call returned normally; without it a call that fails to throw would
        // pass the kind check unseen.
        ADD_FAILURE() << "expected a transport error";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::connectionError);
    }
    EXPECT_EQ(client.domainIndex(), 0);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен"), 3);
}

// Only a failed connection moves the rotation on, not a bad status. The second base refuses
// connections, so a wrong switch would show in the index, in the log and in the result.
TEST_F(ApiClientTest, StatusFiveHundredIsAnAnswerAndSwitchesNothing) {
    BackendConfig config = server.config();
    config.apiDomains = {server.apiBase(), "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/"};
    server.script(Json::array({route("POST", "/api//new_qr_connect/", Json::array({answer(500)}))}));
    ApiClient client(config);
    EXPECT_EQ(runTask(client.newQrConnect("code")).status, 500);
    EXPECT_EQ(client.domainIndex(), 0);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен"), 0);
}

TEST_F(ApiClientTest, MainApiPathsReachTheServerWithBothSlashes) {
    server.script(Json::array({route("POST", "/api//set_qr_connect/", Json::array({answer(200)}))}));
    ApiClient client(server.config());
    EXPECT_EQ(runTask(client.setQrConnect("code", "Name", "vless://key")).status, 200);
    const Json requests = server.requestsTo("/api//set_qr_connect/");
    ASSERT_EQ(requests.size(), 1u);
    // The server keeps the body as text. Parsing it compares members and values, not spacing. The
    // secret_code value is no argument of the call, so it has to come from the config.
    const Json body = Json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body, (Json{{"qr_sec", "code"}, {"secret_code", "qr-secret-for-tests"}, {"key_name", "Name"},
                          {"key_value", "vless://key"}}));
}

// Two dropped connections use up the first two tries, and the third gets the scripted answer. The
// caller sees only the success; the failures show as two warnings.
TEST_F(ApiClientTest, TransientErrorsAreRetriedTwiceThenTheAnswerWins) {
    server.script(Json::array({route("POST", "/api/app_version/check",
                                     Json::array({answer(200, {{"current_version", nullptr}})}))}));
    server.dropConnections(2);
    ApiClient client(server.config());
    const auto result = runTask(client.checkAppVersion("en"));
    ASSERT_TRUE(result.has_value());
    // The member is present with a null value, so the test asks for its presence; a null here does
    // not make the answer a failure.
    EXPECT_TRUE(result->contains("current_version"));
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (connectionError), повтор 1/3"), 1);
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (connectionError), повтор 2/3"), 1);
    // The dropped connections ended before a request was recorded, so only the third try counts.
    EXPECT_EQ(server.requestsTo("/api/app_version/check").size(), 1u);
}

// The backend's own text in the log: the version answer at INFO and the
// masks answer at WARN, as JSON or not. Nothing in it ends its entry,
// forges another or drives a terminal.
TEST_F(ApiClientTest, TheBackendsTextReachesTheLogEscaped) {
    // Holds three kinds of trouble: a line feed followed by text shaped like a log entry, an
    // escape sequence that colours a terminal, and U+2028, which some viewers treat as a line
    // break.
    const std::string forged = "ok\n2026-01-01T00:00:00.000 [ERROR] [API] forged \x1b[31mred\u2028end";
    const std::string escaped = "ok\\n2026-01-01T00:00:00.000 [ERROR] [API] forged \\x1b[31mred\\u2028end";
    // JSON writes its own escapes for the controls, but not for U+2028.
    const std::string inJson = "ok\\n2026-01-01T00:00:00.000 [ERROR] [API] forged \\u001b[31mred\\u2028end";
    struct Row {
        const char* name;
        Json answer;
        std::string logged;
    };
    // The text body is escaped by the log alone. In the other two rows the JSON writer has already
    // escaped the controls, so the log must not escape those backslashes again. The last row puts
    // the text in a member name, which takes the same path as a value.
    const std::vector<Row> rows = {
        {"a text body", {{"status", 200}, {"body", forged}}, escaped},
        {"a JSON body", {{"status", 503}, {"json", {{"detail", forged}}}}, inJson},
        {"a JSON member name", {{"status", 503}, {"json", {{forged, 1}}}}, inJson},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.reset();
        // Both calls get the same answer, so one row checks the version entry at INFO and the
        // masks entry at WARN.
        server.script(Json::array({route("POST", "/api/app_version/check", Json::array({row.answer})),
                                   route("GET", "/api/allowed_sni", Json::array({row.answer}))}));
        // The second and third rows log the same text. Without a new section for each row, the
        // third would count two entries instead of one.
        startLogSection();
        ApiClient client(server.config());
        runTask(client.checkAppVersion("en"), 30s);
        runTask(client.getAllowedSni(), 30s);
        const std::string log = logText();
        EXPECT_EQ(logCount("INFO", "Version", row.logged), 1) << log;
        EXPECT_EQ(logCount("WARN", "API", row.logged), 1) << log;
        // The raw characters are searched for in the whole log, not just in the two entries
        // counted above, so an unescaped copy in any other entry fails as well.
        EXPECT_EQ(log.find("\x1b"), std::string::npos) << log;
        EXPECT_EQ(log.find("\u2028"), std::string::npos) << log;
        EXPECT_EQ(log.find("\n2026-01-01"), std::string::npos) << log;
    }
}

// The bound is a limit on the whole try, and running into it is final: the call gives no value,
// logs its own error text and writes no retry warning. A receive time-out, tested next, is retried
// instead.
TEST_F(ApiClientTest, ATryStillPendingAtItsBoundEndsTheCallWithoutRetry) {
    BackendConfig config = server.config();
    config.requestBound = 2s;
    server.script(Json::array({route("POST", "/api/app_version/check",
                                     Json::array({{{"status", 200}, {"json", Json::object()}, {"hold", "late"}}}))}));
    ApiClient client(config);
    EXPECT_FALSE(runTask(client.checkAppVersion("en"), 30s).has_value());
    EXPECT_TRUE(logHas("ERROR", "Version", "checkAppVersion failed: request did not finish within its bound"));
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная"), 0);
    // At most one, not exactly one: on a slow machine the bound can run out before the request has
    // reached the server.
    EXPECT_LE(server.requestsTo("/api/app_version/check").size(), 1u);
}

TEST_F(ApiClientTest, ReceiveTimeOutIsTransientAndDiffersFromTheBound) {
    BackendConfig config = server.config();
    // Long enough for a loaded machine's handshake, far shorter than the answer's delay.
    config.sharedTimeout = 2s;
    // Kept far above the 2 s time-out so that the time-out is what ends the first try. If the
    // bound came first, the call would fail without a retry.
    config.requestBound = 60s;
    // The first request gets the delayed answer and the retry gets the second, prompt one, so a
    // list of one entry proves that the retry took place.
    server.script(Json::array({route("GET", "/api/allowed_sni",
                                     Json::array({{{"status", 200}, {"json", Json::array()}, {"hold", "late"}},
                                                  answer(200, Json::array({{{"sni", "a.example"}}}))}))}));
    ApiClient client(config);
    const auto list = runTask(client.getAllowedSni(), 30s);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (receiveTimeout), повтор 1/3"), 1);
}

// The client loads the TLS library on the pool at start; the loop may read
// certificates and send its first request meanwhile. Both come through.
TEST(TlsLoadedOffTheLoop, TheFirstRequestMadeWhileItLoadsIsAnswered) {
    // Loading starts before the server and the client exist, to let it overlap with their set-up
    // and the first request. That is why this test does not use the fixture, whose server would be
    // built first.
    QFuture<void> loading = HttpClient::loadTlsOffLoop();
    StandinProcess server;
    server.script(Json::array({route("GET", "/sub/a", Json::array({{{"status", 200}, {"body", "vless://x"}}}))}));
    ApiClient client(server.config());
    EXPECT_EQ(runTask(client.getUrl(server.origin() + "/sub/a")).body, "vless://x");
    // Waits only after the first answer; waiting earlier would remove the overlap being tested.
    loading.waitForFinished();
    EXPECT_TRUE(QSslSocket::supportsSsl());
    // Loading again, as a second start-up would, changes nothing.
    HttpClient::loadTlsOffLoop().waitForFinished();
    EXPECT_EQ(runTask(client.getUrl(server.origin() + "/sub/a")).body, "vless://x");
}

TEST_F(ApiClientTest, GetUrlSendsTheSecretOnlyToSubscriptionHostsAndRefusesNonSuccess) {
    server.script(Json::array({route("GET", "/sub/a", Json::array({{{"status", 200}, {"body", "vless://x"}}})),
                               route("GET", "/sub/expired", Json::array({answer(402)}))}));
    ApiClient client(server.config());
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(runTask(client.getUrl("https://127.0.0.1:" + port + "/sub/a")).body, "vless://x");
    EXPECT_EQ(runTask(client.getUrl("https://localhost:" + port + "/sub/a")).body, "vless://x");
    try {
        runTask(client.getUrl("https://127.0.0.1:" + port + "/sub/expired"));
        ADD_FAILURE() << "expected badResponse";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
        // An ASSERT, because the next line reads the response and must not run on an empty
        // optional.
        ASSERT_TRUE(error.response().has_value());
        EXPECT_EQ(error.response()->status, 402);
    }
    const Json requests = server.requestsTo("/sub/a");
    ASSERT_EQ(requests.size(), 2u);
    // The server records header names in lower case. A missing header reads as an empty text here,
    // so it fails the comparison instead of throwing.
    EXPECT_EQ(requests[0]["headers"].value("x-app-secret", ""), kTestAppSecret);
    // rfind with position 0 is a starts-with test; it leaves room for a port after the host name.
    EXPECT_EQ(requests[1]["host"].get<std::string>().rfind("localhost", 0), 0u);
    EXPECT_FALSE(requests[1]["headers"].contains("x-app-secret"));
}

// One redirect leads to another host, the other stays on the host that was given the secret.
// Neither second request may carry it, so the header is dropped on every redirect here, not just
// on a change of host.
TEST_F(ApiClientTest, ARedirectNeverCarriesTheSecret) {
    const std::string port = std::to_string(server.port());
    server.script(Json::array(
        {route("GET", "/sub/moved",
               Json::array({{{"status", 302}, {"headers", {{"Location", "https://localhost:" + port + "/landing"}}}}})),
         route("GET", "/sub/same-host",
               Json::array({{{"status", 301}, {"headers", {{"Location", "/landing"}}}}})),
         route("GET", "/landing", Json::array({{{"status", 200}, {"body", "landed"}}}))}));
    ApiClient client(server.config());
    EXPECT_EQ(runTask(client.getUrl("https://127.0.0.1:" + port + "/sub/moved")).body, "landed");
    EXPECT_EQ(runTask(client.getUrl("https://127.0.0.1:" + port + "/sub/same-host")).body, "landed");
    const Json first = server.requestsTo("/sub/moved");
    ASSERT_EQ(first.size(), 1u);
    // Shows that the secret was sent to the first address; otherwise its absence after the
    // redirect would prove nothing.
    EXPECT_EQ(first[0]["headers"].value("x-app-secret", ""), kTestAppSecret);
    const Json landed = server.requestsTo("/landing");
    ASSERT_EQ(landed.size(), 2u);
    // Requests are recorded in order, so the first landing is the one that changed host.
    EXPECT_EQ(landed[0]["host"].get<std::string>().rfind("localhost", 0), 0u);
    for (const auto& request : landed) EXPECT_FALSE(request["headers"].contains("x-app-secret")) << request.dump();
}

TEST_F(ApiClientTest, ARedirectFromHttpsToHttpIsRefused) {
    const std::string port = std::to_string(server.port());
    // The plain address answers: only the client's own refusal keeps it from landing.
    server.script(Json::array(
        {route("GET", "/sub/downgrade",
               Json::array({{{"status", 302},
                             {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(server.plainPort()) +
                                                           "/landing"}}}}})),
         route("GET", "/landing", Json::array({{{"status", 200}, {"body", "landed"}}}))}));
    ApiClient client(server.config());
    EXPECT_THROW(runTask(client.getUrl("https://127.0.0.1:" + port + "/sub/downgrade")), HttpTransportError);
    // An exception alone could also come after the plain address was contacted. No recorded
    // request shows that the redirect was refused before that.
    EXPECT_EQ(server.requestsTo("/landing").size(), 0u);
}

TEST_F(ApiClientTest, TheSecretIsNeverSentOverPlainHttp) {
    BackendConfig config = server.config();
    // Nothing listens there, so whatever would be sent never matters; the
    // request must not even be built with the secret.
    HttpClientOptions options;
    options.defaultHeaders = {{kAppSecretHeader, kTestAppSecret}};
    HttpClient http(options);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/x";
    bool asked = false;
    // The callback would allow the secret and notes that it was asked. It must not be asked at
    // all, since the plain scheme rules the secret out before the host matters.
    request.secretAllowed = [&asked](const QUrl&) {
        asked = true;
        return true;
    };
    EXPECT_THROW(runTask(http.send(request)), HttpTransportError);
    EXPECT_FALSE(asked);
}

// Here the plain address does answer, so the headers that really arrived can be checked. The
// secrets are given once as client defaults and once on the request, because both ways must lead
// to the same filter.
TEST_F(ApiClientTest, NoSecretHeaderReachesAPlainHttpAddress) {
    struct Row {
        const char* name;
        bool asDefaults;
    };
    const HttpHeaders secrets = {
        {kAppSecretHeader, kTestAppSecret}, {kSubTokenHeader, "sub-token"}, {kTvTokenHeader, "tv-token"}};
    for (const Row& row : {Row{"client defaults", true}, Row{"request headers", false}}) {
        server.reset();
        server.script(Json::array({route("GET", "/plain", Json::array({answer(200)}))}));
        HttpClientOptions options;
        if (row.asDefaults) options.defaultHeaders = secrets;
        HttpClient http(options);
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(server.plainPort()) + "/plain";
        if (!row.asDefaults) request.headers = secrets;
        // An ordinary header must still arrive, which shows that the client drops the secret ones
        // and not the whole set.
        request.headers.emplace_back("Accept", "application/json");
        // Says yes to any address, so only the plain scheme can be the reason for the missing
        // headers.
        request.secretAllowed = [](const QUrl&) { return true; };
        EXPECT_EQ(runTask(http.send(request)).status, 200) << row.name;
        const Json requests = server.requestsTo("/plain");
        ASSERT_EQ(requests.size(), 1u) << row.name;
        const Json& headers = requests[0]["headers"];
        EXPECT_EQ(headers.value("accept", ""), "application/json") << row.name;
        for (const char* name : {"x-app-secret", "x-sub-token", "x-tv-token"})
            EXPECT_FALSE(headers.contains(name)) << row.name << ": " << name;
    }
}

TEST_F(ApiClientTest, EveryTryFailingTransientlyMakesThreeTriesWithTheTwoPausesBetween) {
    BackendConfig config = server.config();
    // Plain loopback connects at once; the answer never comes, so each try
    // ends with its receive time-out, a transient error.
    config.adminApiUrl = "http://127.0.0.1:" + std::to_string(server.plainPort()) + "/api";
    // Each try has to wait this long in real time, as the manual clock governs only the pauses
    // between tries.
    config.sharedTimeout = 1s;
    config.requestBound = 60s;
    // Uses the default pause instead of the one in the server's config. The assertion below pins
    // it at 400 ms, so a changed default is noticed here.
    config.retryPause = BackendConfig{}.retryPause;
    ASSERT_EQ(config.retryPause, 400ms);
    server.script(Json::array({route("POST", "/api/app_version/check",
                                     Json::array({{{"status", 200}, {"json", Json::object()}, {"hold", "never"}}}))}));
    auto clock = std::make_shared<ManualClock>();
    ApiClient client(config, clock);
    // The outer optional tells whether the call has ended, the inner one is what it returned.
    // Shared ownership keeps the target alive for the coroutine if a failed ASSERT leaves the test
    // early.
    auto result = std::make_shared<std::optional<std::optional<Json>>>();
    // Takes what it needs as parameters, which are kept in the coroutine's frame; captures would
    // live in the lambda object instead. The client is passed by reference and has to outlive the
    // call.
    auto check = [](ApiClient& api, std::shared_ptr<std::optional<std::optional<Json>>> out) -> QCoro::Task<void> {
        *out = co_await api.checkAppVersion("en");
    };
    // A QCoro task starts at once and runs to its first wait. The test does not use runTask here,
    // because it has to move the clock while the call is still under way.
    auto running = check(client, result);
    auto tries = [&] { return server.requestsTo("/api/app_version/check").size(); };
    for (std::size_t pause = 1; pause <= 2; ++pause) {
        // Waits for the try to fail and its pause to begin. A call that has already ended also
        // stops the wait, so giving up too soon is reported at once instead of after 30 s.
        ASSERT_TRUE(runLoopUntil([&] { return clock->pending() == 1 || result->has_value(); }, 30s)) << pause;
        ASSERT_FALSE(result->has_value()) << "gave up after " << tries() << " tries";
        EXPECT_EQ(tries(), pause);
        // Steps to 399 ms, where the pause must still be pending, then 1 ms further, where it must
        // be over. This pins the length from both sides.
        clock->advance(config.retryPause - 1ms);
        EXPECT_EQ(clock->pending(), 1u) << "the pause ended early";
        clock->advance(1ms);
        EXPECT_EQ(clock->pending(), 0u);
        ASSERT_TRUE(runLoopUntil([&] { return tries() == pause + 1; }, 30s)) << pause;
    }
    // After the third failure the call must end. A fourth try would first show as a new pending
    // pause, so the wait stops on either and the next check tells them apart.
    ASSERT_TRUE(runLoopUntil([&] { return result->has_value() || clock->pending() > 0; }, 30s));
    EXPECT_TRUE(result->has_value()) << "a fourth try is pending";
    EXPECT_EQ(clock->pending(), 0u);
    // value_or also gives an empty value for a call that has not ended, so this check relies on
    // the one above that it has.
    EXPECT_FALSE(result->value_or(std::nullopt).has_value());
    EXPECT_EQ(tries(), 3u);
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (receiveTimeout), повтор 1/3"), 1);
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (receiveTimeout), повтор 2/3"), 1);
    // The 3 in the message counts tries, not repeats: the third failure is followed by no retry,
    // so no warning with 3/3 appears.
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная"), 2);
    EXPECT_TRUE(logHas("ERROR", "Version", "checkAppVersion failed: HttpTransportError [receiveTimeout]"));
}

TEST_F(ApiClientTest, AllowedDomainsTakeTextsAndNumbersAndGiveEmptyForAnythingElse) {
    struct Row {
        const char* name;
        Json answer;
        std::vector<std::string> expected;
    };
    // allowed_domains is read only when domains is null or absent. A domains member of the wrong
    // type gives an empty list even if allowed_domains is usable. Within a list, the number 42
    // becomes the text "42", while objects and bools are skipped and the other entries kept.
    const std::vector<Row> rows = {
        {"domains list", answer(200, {{"domains", {"a.example", "b.example"}}}), {"a.example", "b.example"}},
        {"allowed_domains when domains is null", answer(200, {{"domains", nullptr}, {"allowed_domains", {"c.example", 42}}}),
         {"c.example", "42"}},
        {"allowed_domains when domains is absent", answer(200, {{"allowed_domains", {"d.example"}}}), {"d.example"}},
        {"domains is a text", answer(200, {{"domains", "a.example"}, {"allowed_domains", {"x"}}}), {}},
        {"status 404", answer(404, {{"domains", {"a.example"}}}), {}},
        {"a list body", answer(200, Json::array({"a.example"})), {}},
        {"objects and bools skipped", answer(200, {{"domains", Json::array({Json::object(), true, "e.example"})}}),
         {"e.example"}},
    };
    ApiClient client(server.config());
    for (const auto& row : rows) {
        // The path is the same for each row, so the new script has to take the place of the
        // previous one.
        server.script(Json::array({route("POST", "/api//get_allowed_domain/", Json::array({row.answer}))}));
        EXPECT_EQ(runTask(client.getAllowedDomains()), row.expected) << row.name;
    }
}

TEST_F(ApiClientTest, HugeAndDeepBodiesAreUnexpectedAnswersNotCrashes) {
    std::string deep;
    // No bracket is closed, so this is not valid JSON, but a parser that recursed for each level
    // would be 5000 calls deep before it found out.
    for (int i = 0; i < 5000; ++i) deep += "[";
    // This one is valid JSON with the expected member, 1100 * 1024 = 1126400 characters long in
    // its value, so only its size can make the client turn it down.
    std::string huge = "{\"current_version\":\"" + std::string(1100 * 1024, 'x') + "\"}";
    server.script(Json::array({route("POST", "/api/app_version/check",
                                     Json::array({{{"status", 200}, {"body", deep}}, {{"status", 200}, {"body", huge}},
                                                  {{"status", 200}, {"body", "not json"}}}))}));
    ApiClient client(server.config());
    // The three calls take the three bodies in order. Each must return an empty result; an
    // exception or a hang would fail the test too.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(runTask(client.checkAppVersion("en"), 20s).has_value()) << i;
}

// 201 is a success in HTTP, yet the method gives false for it: the comparison is with 200 itself,
// not with the 2xx range.
TEST_F(ApiClientTest, CsatRatingIsTrueOnlyForStatusTwoHundred) {
    server.script(Json::array({route("POST", "/api/csat/rating", Json::array({answer(200), answer(201)}))}));
    ApiClient client(server.config());
    EXPECT_TRUE(runTask(client.submitCsatRating("fine", 5, "windows_rate_dialog")));
    EXPECT_FALSE(runTask(client.submitCsatRating("fine", 4, "windows_rate_dialog")));
    const Json requests = server.requestsTo("/api/csat/rating");
    ASSERT_EQ(requests.size(), 2u);
    // With no user known, user_id is sent as null and not left out.
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()),
              (Json{{"rating", 5}, {"message", "fine"}, {"user_id", nullptr}, {"source", "windows_rate_dialog"}}));
    EXPECT_TRUE(logHas("INFO", "CSAT", "submitCsatRating response [201]"));
}

// An empty optional means that no answer came at all. A 404 is an answer, so the caller receives
// it and has to look at the status itself.
TEST_F(ApiClientTest, UserSniSendsTheSubscriptionTokenAndGivesAnyStatus) {
    server.script(Json::array({route("GET", "/api/user_sni", Json::array({answer(404)})),
                               route("POST", "/api/user_sni", Json::array({answer(200, {{"key", 3}})}))}));
    ApiClient client(server.config());
    const auto got = runTask(client.getUserSni("sub-token-1"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 404);
    const auto posted = runTask(client.postUserSni("sub-token-1", {{"key", nullptr}}));
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->json, (Json{{"key", 3}}));
    const Json requests = server.requestsTo("/api/user_sni");
    ASSERT_EQ(requests.size(), 2u);
    // Compared as text: the null member must be sent, not dropped, and without added spaces. Index
    // 1 is the POST, as the GET was recorded first.
    EXPECT_EQ(requests[1]["body"], "{\"key\":null}");
    BackendConfig config = server.config();
    // A port that refuses connections gives no status to return, so this client must yield the
    // empty optional and log an error.
    config.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    ApiClient offline(config);
    EXPECT_FALSE(runTask(offline.getUserSni("sub-token-1")).has_value());
    EXPECT_TRUE(logHas("ERROR", "SNI", "user_sni request failed: "));
}

}  // namespace
}  // namespace tovra::test
