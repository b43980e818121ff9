#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/testing/environment_scope.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/presentation/providers/links_notifier.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovra::test {
namespace {

// Begins with the token mark, so the scan at the end of the process would notice this token in an
// entry above DEBUG.
const std::string kToken = std::string(kTokenMark) + "matrix";

// ApiClient is handed the server's configuration directly, while free functions such as
// requestEmailCode() take none; the scope is what leads those to the same server.
class HeaderMatrixTest : public ::testing::Test {
protected:
    HeaderMatrixTest() : scope(server.config()) { startLogSection(); }
    StandinProcess server;
    BackendConfigScope scope;
};

// Which secret headers each request of the client carries.
TEST_F(HeaderMatrixTest, EveryRequestCarriesExactlyItsHeaders) {
    ApiClient client(server.config());
    const std::string sub = server.origin() + "/sub/matrix";
    struct Row {
        const char* name;
        std::function<void()> call;
        const char* method;
        std::string path;
        // The three flags stand for x-app-secret, x-sub-token and x-tv-token. False means that the
        // header must be absent, not just empty.
        bool secret;
        bool subToken;
        bool tvToken;
    };
    // Nothing is scripted for these calls, so many may end in an exception. It is swallowed so
    // that the row still gets to the checks on the recorded request.
    auto quietly = [](auto task) {
        try {
            runTask(std::move(task));
        } catch (const std::exception&) {
            // The answer does not matter here, only what was sent.
        }
    };
    // The two account calls with a token send it without the application secret,
    // verifyDeeplinkCode sends neither, and the user_sni pair sends the secret together with the
    // subscription token. The double slash in paths such as "/api//new_qr_connect/" is what the
    // server receives and has to match exactly.
    const std::vector<Row> rows = {
        {"getUrl", [&] { quietly(client.getUrl(sub)); }, "GET", "/sub/matrix", true, false, false},
        {"submitCsatRating", [&] { quietly(client.submitCsatRating("m", 5, "s")); }, "POST", "/api/csat/rating", true,
         false, false},
        {"checkAppVersion", [&] { quietly(client.checkAppVersion("en")); }, "POST", "/api/app_version/check", true,
         false, false},
        {"newQrConnect", [&] { quietly(client.newQrConnect("q")); }, "POST", "/api//new_qr_connect/", true, false, false},
        {"getQrConnect", [&] { quietly(client.getQrConnect("q")); }, "POST", "/api//get_qr_connect/", true, false, false},
        {"setQrConnect", [&] { quietly(client.setQrConnect("q", "n", "v")); }, "POST", "/api//set_qr_connect/", true,
         false, false},
        {"getAllowedDomains", [&] { quietly(client.getAllowedDomains()); }, "POST", "/api//get_allowed_domain/", true,
         false, false},
        {"getAllowedSni", [&] { quietly(client.getAllowedSni()); }, "GET", "/api/allowed_sni", true, false, false},
        {"getUserSni", [&] { quietly(client.getUserSni("sub-token")); }, "GET", "/api/user_sni", true, true, false},
        {"postUserSni", [&] { quietly(client.postUserSni("sub-token", {{"key", 1}})); }, "POST", "/api/user_sni", true,
         true, false},
        {"fetchTvKeysFromApi", [&] { quietly(fetchTvKeysFromApi(kToken, "en")); }, "POST", "/api/tv/keys", false,
         false, true},
        {"fetchTvTraffic", [&] { quietly(fetchTvTraffic(kToken, "en")); }, "POST", "/api/tv/traffic", false, false,
         true},
        {"verifyDeeplinkCode", [&] { quietly(verifyDeeplinkCode("c")); }, "POST", "/api/tv/auth/verify-deeplink-code",
         false, false, false},
        {"requestEmailCode", [&] { quietly(requestEmailCode("a@b.example")); }, "POST",
         "/api/tv/auth/request-email-code", true, false, false},
        {"verifyEmailCode", [&] { quietly(verifyEmailCode("a@b.example", "1")); }, "POST",
         "/api/tv/auth/verify-email-code", true, false, false},
        {"requestTgLink", [&] { quietly(requestTgLink()); }, "POST", "/api/tv/auth/request-tg-link", true, false,
         false},
        {"verifyTgLink", [&] { quietly(verifyTgLink("p")); }, "POST", "/api/tv/auth/verify-tg-link", true, false,
         false},
        {"links",
         [&] {
             // Creating the notifier starts a fetch by itself and fetch() starts another, so this
             // row can record more than one request.
             auto links = LinksNotifier::create();
             quietly(links->fetch());
             links->dispose();
         },
         "GET", "/api/app_links", true, false, false},
    };
    for (const auto& row : rows) {
        // Forgets the requests of the row before, so that each row is judged by its own.
        server.reset();
        row.call();
        const Json requests = server.requestsTo(row.path);
        // With no request the loop below would have nothing to check and the row would pass
        // unnoticed.
        ASSERT_FALSE(requests.empty()) << row.name;
        // Goes through repeated requests too, so a retry that lost or gained a header would show.
        for (const auto& request : requests) {
            EXPECT_EQ(request["method"], row.method) << row.name;
            const Json& headers = request["headers"];
            EXPECT_EQ(headers.contains("x-app-secret"), row.secret) << row.name;
            if (row.secret) {
                EXPECT_EQ(headers["x-app-secret"], kTestAppSecret) << row.name;
            }
            EXPECT_EQ(headers.contains("x-sub-token"), row.subToken) << row.name;
            if (row.subToken) {
                EXPECT_EQ(headers["x-sub-token"], "sub-token") << row.name;
            }
            EXPECT_EQ(headers.contains("x-tv-token"), row.tvToken) << row.name;
            if (row.tvToken) {
                EXPECT_EQ(headers["x-tv-token"], kToken) << row.name;
            }
            // Expected of the GET requests as well, although they send no body.
            EXPECT_EQ(headers.value("content-type", ""), "application/json") << row.name;
        }
    }
}

// The answer's body must appear at DEBUG, while the secret header appears by name with a
// placeholder for its value.
TEST_F(HeaderMatrixTest, DevelopmentLogsBodiesAtDebugButNeverTheSecret) {
    EnvironmentScope development(AppEnvironment::development);
    server.script(Json::array({route("GET", "/api/allowed_sni", Json::array({answer(200, Json::array({{{"sni", "x.example"}}}))}))}));
    ApiClient client(server.config());
    ASSERT_TRUE(runTask(client.getAllowedSni()).has_value());
    EXPECT_TRUE(logHas("DEBUG", "API", "x.example"));
    EXPECT_TRUE(logHas("DEBUG", "API", "X-App-Secret: <hidden>"));
    // Searches the raw section and not single levels, because the application secret may not be
    // written even at DEBUG.
    EXPECT_EQ(logText().find(kTestAppSecret), std::string::npos);
}

TEST_F(HeaderMatrixTest, DevelopmentLogsNoSecretHeaderValueEitherWay) {
    EnvironmentScope development(AppEnvironment::development);
    struct Row {
        std::string header;
        std::string value;
    };
    // The last row gives a header name in lower case, to show that hiding does not depend on the
    // spelling of the name.
    const std::vector<Row> rows = {
        {kAppSecretHeader, kTestAppSecret},
        {kSubTokenHeader, "sub-token-for-the-log-test"},
        {kTvTokenHeader, kToken},
        {"x-sub-token", "sub-token-in-lower-case"},
    };
    HttpClientOptions options;
    // Traffic logging is turned on directly, because this test builds an HttpClient itself instead
    // of going through ApiClient.
    options.logTraffic = true;
    options.extraTrustedRoots = server.authority();
    HttpClient http(options);
    for (const auto& row : rows) {
        // A new section per row, otherwise the "<hidden>" lines of an earlier row could satisfy
        // the checks of this one.
        startLogSection();
        server.reset();
        // The server sends the header back, so the answer's log line holds it too.
        server.script(Json::array({route(
            "GET", "/api/echo",
            Json::array({{{"status", 200}, {"headers", {{row.header, row.value}}}, {"json", Json::object()}}}))}));
        HttpRequest request;
        request.url = server.origin() + "/api/echo";
        request.headers = {{row.header, row.value}, {"Accept", "application/json"}};
        // Lets the secret headers go to any address, so that the value really travels both ways
        // and the log has something to hide.
        request.secretAllowed = [](const QUrl&) { return true; };
        EXPECT_EQ(runTask(http.send(request)).status, 200) << row.header;
        const Json requests = server.requestsTo("/api/echo");
        ASSERT_EQ(requests.size(), 1u) << row.header;
        const std::string lower = QString::fromStdString(row.header).toLower().toStdString();
        // Shows that the server got the true value: the placeholder belongs to the log alone and
        // must not replace what is sent.
        EXPECT_EQ(requests[0]["headers"].value(lower, ""), row.value) << row.header;
        // The request's line as sent, the answer's in lower case.
        EXPECT_TRUE(logHas("DEBUG", "API", "--> GET")) << row.header;
        EXPECT_TRUE(logHas("DEBUG", "API", row.header + ": <hidden>")) << row.header;
        EXPECT_TRUE(logHas("DEBUG", "API", lower + ": <hidden>")) << row.header;
        // An ordinary header keeps its value in the log, so hiding is limited to the secret ones.
        EXPECT_TRUE(logHas("DEBUG", "API", "Accept: application/json")) << row.header;
        EXPECT_EQ(logText().find(row.value), std::string::npos) << row.header << ": " << logText();
    }
}

// The request has to succeed first; only then does an empty log say something about production.
// The empty search text matches any DEBUG entry with the API tag.
TEST_F(HeaderMatrixTest, ProductionWritesNoRequestLog) {
    EnvironmentScope production(AppEnvironment::production);
    server.script(Json::array({route("GET", "/api/allowed_sni", Json::array({answer(200, Json::array())}))}));
    ApiClient client(server.config());
    ASSERT_TRUE(runTask(client.getAllowedSni()).has_value());
    EXPECT_EQ(logCount("DEBUG", "API", ""), 0);
}

TEST(LogScanTest, FindsSecretsInEntriesAboveDebugOnly) {
    // Six lines that make four entries. The ERROR entry takes in the "Error:" line and the blank
    // one after it, so its token is found although it is not on the line with the level. The link
    // in the DEBUG entry is passed over, which leaves two leaks: the ERROR and the WARN entry.
    const std::string log =
        "2026-01-01T10:00:00.000 [DEBUG] [API] body vless://a\n"
        "2026-01-01T10:00:00.001 [INFO] [API] fine\n"
        "2026-01-01T10:00:00.002 [ERROR] [TvKeys] fetchTvKeys failed\n"
        "Error: token acct-token-9 in the error text\n"
        "\n"
        "2026-01-01T10:00:00.003 [WARN] [Keys] vless://b\n";
    const auto leaks = leakedEntries(log, {kTokenMark, kLinkMark});
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_NE(leaks[0].find("acct-token-9"), std::string::npos);
    EXPECT_NE(leaks[1].find("vless://b"), std::string::npos);
}

}  // namespace
}  // namespace tovra::test
