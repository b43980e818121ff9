#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

using Kind = EmailAuthError::Kind;
// Serves both as the token the tables expect back and as the text that must not turn up in the
// log, so it has to be distinctive.
const std::string kToken = std::string(kTokenMark) + "signin";

class SignInApiTest : public ::testing::Test {
protected:
    // The scope takes its settings from the running server, so the calls under test reach that
    // server without being handed an address. Starting a log section here lets a test check the
    // log once after its whole table.
    SignInApiTest() : scope(server.config()) { startLogSection(); }

    // The reset has to come before the new script: it drops the requests recorded for the previous
    // row, and without it onlyRequest would count two from the second row on.
    void answerAt(const std::string& path, Json reply) {
        server.reset();
        server.script(Json::array({route("POST", path, Json::array({std::move(reply)}))}));
    }
    // The one request to `path`, checked for the secret and the JSON body.
    Json onlyRequest(const std::string& path, const Json& body) {
        const Json requests = server.requestsTo(path);
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ does not stop the function, so the count is tested again before indexing an
        // array that may be empty.
        if (requests.size() != 1) return Json::object();
        // Reading with an empty default turns a missing header into a plain mismatch instead of an
        // exception.
        EXPECT_EQ(requests[0]["headers"].value("x-app-secret", ""), kTestAppSecret);
        EXPECT_EQ(requests[0]["headers"].value("content-type", ""), "application/json");
        // Signing in is what yields the token, so these requests must go out without a token
        // header.
        EXPECT_FALSE(requests[0]["headers"].contains("x-tv-token"));
        // The body is recorded as text and compared after parsing, so key order and spacing do not
        // matter.
        EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), body);
        return requests[0];
    }

    // Must stay above the scope: members are built in declaration order and destroyed in reverse,
    // so the server exists before its settings are read and outlives the scope.
    StandinProcess server;
    BackendConfigScope scope;
};

TEST_F(SignInApiTest, EmailCodeRequestAnswers) {
    struct Row {
        const char* name;
        Json answer;
        // Empty means the code was sent; there is no other success value.
        std::optional<EmailAuthError> error;
    };
    // The status picks the error, and the body matters only for 429. There a number is taken as it
    // is, so 120 and "day" come through, while the text "120" is not converted and leaves both
    // values empty. The row with a raw "body" sends something that is not a JSON object, which
    // must still count as a rate limit.
    const std::vector<Row> rows = {
        {"sent", answer(200, Json::array()), std::nullopt},
        {"rate limit with wait and scope", answer(429, {{"detail", {{"retry_after", 120}, {"scope", "day"}}}}),
         EmailAuthError::rateLimit(120, "day")},
        {"rate limit without a body object", {{"status", 429}, {"body", "slow"}},
         EmailAuthError::rateLimit(std::nullopt, std::nullopt)},
        {"rate limit with a text wait", answer(429, {{"detail", {{"retry_after", "120"}}}}),
         EmailAuthError::rateLimit(std::nullopt, std::nullopt)},
        {"unknown user", answer(404), EmailAuthError(Kind::userNotFound)},
        {"anything else", answer(500), EmailAuthError(Kind::generic)},
    };
    for (const auto& row : rows) {
        answerAt("/api/tv/auth/request-email-code", row.answer);
        EXPECT_EQ(runTask(requestEmailCode("user@example.org")).error, row.error) << row.name;
        onlyRequest("/api/tv/auth/request-email-code", {{"email", "user@example.org"}});
    }
    // Looks back over the whole table, since the log section was opened in the constructor; the
    // 500 row is the one that produces this warning.
    EXPECT_TRUE(logHas("WARN", "EmailAuth", "requestEmailCode unexpected status: 500"));
    EXPECT_FALSE(logHas("WARN", "EmailAuth", "body"));
}

TEST_F(SignInApiTest, EmailCodeVerificationAnswers) {
    struct Row {
        const char* name;
        Json answer;
        VerifyEmailCodeResult expected;
        // Whether the answer is logged as unexpected. This is separate from the error: a 200
        // object without a usable token is generic but silent, while a 200 list or an unknown 400
        // is generic and logged.
        bool warned;
    };
    const auto error = [](Kind kind) { return VerifyEmailCodeResult{std::nullopt, EmailAuthError(kind)}; };
    // An empty token and a token inside an array both count as no token. For 400 the text in
    // detail.error decides between invalid, expired and generic. The last row echoes the address
    // and a token so that the log checks below have something to catch.
    const std::vector<Row> rows = {
        {"token", answer(200, {{"token", kToken}}), {kToken, std::nullopt}, false},
        {"no token", answer(200, {{"token", ""}}), error(Kind::generic), false},
        {"token of the wrong type", answer(200, {{"token", Json::array({kToken})}}), error(Kind::generic), false},
        {"invalid code", answer(400, {{"detail", {{"error", "invalid_code"}}}}), error(Kind::invalidCode), false},
        {"expired code", answer(400, {{"detail", {{"error", "code_expired"}}}}), error(Kind::codeExpired), false},
        {"other 400", answer(400, {{"detail", {{"error", "other"}}}}), error(Kind::generic), true},
        {"200 with a list", answer(200, Json::array()), error(Kind::generic), true},
        {"500 echoing the request", answer(500, {{"email", "user@example.org"}, {"code", "123456"}, {"token", kToken}}),
         error(Kind::generic), true},
    };
    for (const auto& row : rows) {
        answerAt("/api/tv/auth/verify-email-code", row.answer);
        // A section per row keeps a warning from one row from satisfying or spoiling the check of
        // the next.
        startLogSection();
        EXPECT_EQ(runTask(verifyEmailCode("user@example.org", "123456")), row.expected) << row.name;
        EXPECT_EQ(logHas("WARN", "EmailAuth", "verifyEmailCode unexpected status"), row.warned) << row.name;
        EXPECT_FALSE(logHas("WARN", "EmailAuth", "user@example.org")) << row.name;
        EXPECT_FALSE(logHas("WARN", "EmailAuth", kToken)) << row.name;
        onlyRequest("/api/tv/auth/verify-email-code", {{"email", "user@example.org"}, {"code", "123456"}});
    }
}

TEST_F(SignInApiTest, EmailRequestsWithoutAConnectionAreNetworkErrors) {
    BackendConfig config = server.config();
    // Nothing accepts connections on this port, so the calls fail before any status exists.
    config.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    BackendConfigScope offline(config);
    EXPECT_EQ(runTask(requestEmailCode("a@b.example")).error, EmailAuthError(Kind::network));
    EXPECT_EQ(runTask(verifyEmailCode("a@b.example", "1")).error, EmailAuthError(Kind::network));
    EXPECT_TRUE(logHas("ERROR", "EmailAuth", "requestEmailCode failed"));
    EXPECT_TRUE(logHas("ERROR", "EmailAuth", "verifyEmailCode failed"));
    // The Telegram calls have no separate network error: a lost connection gives the same empty
    // link or "error" status as a refused answer.
    EXPECT_FALSE(runTask(requestTgLink()).has_value());
    EXPECT_EQ(runTask(verifyTgLink("p")).status, "error");
}

TEST_F(SignInApiTest, TelegramLinkRequestAnswers) {
    struct Row {
        const char* name;
        Json answer;
        std::optional<TgLinkRequest> expected;
    };
    // A link needs status 200 exactly, a start parameter and an accepted scheme; https and tg pass
    // here, while file and ms-settings are turned down. A numeric parameter is turned into text,
    // so 42 becomes "42". The 201 and 500 rows carry valid bodies to show that the status alone
    // rejects them.
    const std::vector<Row> rows = {
        {"link", answer(200, {{"bot_link", "https://t.example/bot?start=abc"}, {"start_param", "abc"}}),
         TgLinkRequest{"https://t.example/bot?start=abc", "abc"}},
        {"numeric start parameter", answer(200, {{"bot_link", "tg://resolve?domain=bot"}, {"start_param", 42}}),
         TgLinkRequest{"tg://resolve?domain=bot", "42"}},
        {"missing start parameter", answer(200, {{"bot_link", "https://t.example/bot"}}), std::nullopt},
        {"a link to a local file", answer(200, {{"bot_link", "file:///etc/passwd"}, {"start_param", "x"}}), std::nullopt},
        {"another program's scheme", answer(200, {{"bot_link", "ms-settings:network"}, {"start_param", "x"}}),
         std::nullopt},
        {"other success status", answer(201, {{"bot_link", "https://t.example/b"}, {"start_param", "x"}}), std::nullopt},
        {"refused status", answer(500, {{"bot_link", "https://t.example/b"}, {"start_param", "x"}}), std::nullopt},
    };
    for (const auto& row : rows) {
        answerAt("/api/tv/auth/request-tg-link", row.answer);
        EXPECT_EQ(runTask(requestTgLink()), row.expected) << row.name;
        // The call has no parameters but must still send an empty JSON object as its body.
        onlyRequest("/api/tv/auth/request-tg-link", Json::object());
    }
}

TEST_F(SignInApiTest, TelegramLinkVerificationAnswers) {
    struct Row {
        const char* name;
        Json answer;
        TgVerifyResult expected;
    };
    // A token wins over the status text, so "pending" with a token is still "ok". A 429 keeps the
    // caller polling with a whole wait held between 1 and 300: 0 and -40 become 1, 86400 becomes
    // 300. With no wait given it is 5, but a wait of another type, such as 7.9 or "7", is an
    // error. The value 18446744073709551615 does not fit a signed 64-bit integer and would wrap to
    // -1, giving 1 instead of the expected 300.
    const std::vector<Row> rows = {
        {"token", answer(200, {{"token", kToken}, {"status", "pending"}}), {"ok", kToken, std::nullopt}},
        {"pending", answer(200, {{"status", "pending"}}), {"pending", std::nullopt, std::nullopt}},
        {"neither", answer(200, {{"status", "done"}}), {"error", std::nullopt, std::nullopt}},
        {"401", answer(401), {"auth_error", std::nullopt, std::nullopt}},
        {"409", answer(409), {"auth_error", std::nullopt, std::nullopt}},
        {"404", answer(404), {"expired", std::nullopt, std::nullopt}},
        {"410", answer(410), {"expired", std::nullopt, std::nullopt}},
        {"429 whole wait", answer(429, {{"detail", {{"retry_after", 7}}}}), {"pending", std::nullopt, 7}},
        {"429 fractional wait", answer(429, {{"detail", {{"retry_after", 7.9}}}}), {"error", std::nullopt, std::nullopt}},
        {"429 zero wait", answer(429, {{"detail", {{"retry_after", 0}}}}), {"pending", std::nullopt, 1}},
        {"429 negative wait", answer(429, {{"detail", {{"retry_after", -40}}}}), {"pending", std::nullopt, 1}},
        {"429 long wait", answer(429, {{"detail", {{"retry_after", 86400}}}}), {"pending", std::nullopt, 300}},
        {"429 huge whole wait", answer(429, {{"detail", {{"retry_after", 18446744073709551615ull}}}}),
         {"pending", std::nullopt, 300}},
        {"429 without a wait", answer(429, {{"detail", Json::object()}}), {"pending", std::nullopt, 5}},
        {"429 detail not an object", answer(429, {{"detail", "slow"}}), {"pending", std::nullopt, 5}},
        {"429 text wait", answer(429, {{"detail", {{"retry_after", "7"}}}}), {"error", std::nullopt, std::nullopt}},
        {"429 huge wait", answer(429, {{"detail", {{"retry_after", 1e300}}}}), {"error", std::nullopt, std::nullopt}},
        {"429 without an object", {{"status", 429}, {"body", "slow"}}, {"error", std::nullopt, std::nullopt}},
        {"500", answer(500), {"error", std::nullopt, std::nullopt}},
    };
    for (const auto& row : rows) {
        answerAt("/api/tv/auth/verify-tg-link", row.answer);
        EXPECT_EQ(runTask(verifyTgLink("param-1")), row.expected) << row.name;
        onlyRequest("/api/tv/auth/verify-tg-link", {{"start_param", "param-1"}});
    }
}

TEST_F(SignInApiTest, TheTelegramCheckHasItsOwnShorterLimit) {
    BackendConfig config = server.config();
    // The two limits lie far apart so that the outcome shows which one a call obeys.
    config.tgVerifyTimeout = 200ms;
    config.signInTimeout = 20s;
    BackendConfigScope scoped(config);
    // The answer to the check is held and never released in this test, so the client's own limit
    // has to end that call. The link answer comes after 400 ms, which is past the 200 ms limit but
    // well within 20 s, so it arrives only if the shorter limit does not apply to it.
    server.script(Json::array(
        {route("POST", "/api/tv/auth/verify-tg-link",
               Json::array({{{"status", 200}, {"json", {{"token", kToken}}}, {"hold", "late"}}})),
         route("POST", "/api/tv/auth/request-tg-link",
               Json::array({{{"status", 200},
                             {"json", {{"bot_link", "https://t.example/b"}, {"start_param", "p"}}},
                             {"delay_ms", 400}}}))}));
    // The held answer carries a token, so "ok" here would mean the client had waited for it.
    EXPECT_EQ(runTask(verifyTgLink("p")).status, "error");
    EXPECT_TRUE(runTask(requestTgLink(), 20s).has_value());
}

TEST_F(SignInApiTest, TheStandInPlaysAFakeAccount) {
    const auto code = runTask(verifyEmailCode("someone@example.org", "123456"));
    // Needed for the last comparison too: two empty tokens would compare equal there and prove
    // nothing.
    ASSERT_TRUE(code.token.has_value());
    EXPECT_EQ(runTask(verifyEmailCode("someone@example.org", "000000")).error, EmailAuthError(Kind::invalidCode));
    EXPECT_FALSE(runTask(requestEmailCode("someone@example.org")).error.has_value());
    EXPECT_TRUE(runTask(requestTgLink()).has_value());
    // Both ways of signing in must lead to the same account, hence the same token.
    EXPECT_EQ(runTask(verifyTgLink("standin")).token, code.token);
}

}  // namespace
}  // namespace tovra::test
