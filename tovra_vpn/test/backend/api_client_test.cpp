#include "backend_test_support.h"
#include "standin_process.h"

#include "data/datasources/remote/api_client.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

Json answer(int status, Json body = Json::object()) { return {{"status", status}, {"json", std::move(body)}}; }
Json drop() { return {{"drop", true}}; }
Json route(std::string method, std::string path, Json answers) {
    return {{"method", std::move(method)}, {"path", std::move(path)}, {"answers", std::move(answers)}};
}

class ApiClientTest : public ::testing::Test {
protected:
    ApiClientTest() { startLogSection(); }
    StandinProcess server;
};

TEST_F(ApiClientTest, RotationMovesOnAfterRefusedBasesAndStaysOnTheOneThatAnswered) {
    BackendConfig config = server.config();
    const std::string dead1 = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/";
    const std::string dead2 = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/";
    config.apiDomains = {dead1, dead2, server.apiBase()};
    server.script(Json::array({route("POST", "/api//get_qr_connect/", Json::array({answer(425)}))}));
    ApiClient client(config);

    const HttpResponse first = runTask(client.getQrConnect("code-1"));
    EXPECT_EQ(first.status, 425);
    EXPECT_EQ(client.domainIndex(), 2);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен: " + dead2), 1);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен: " + server.apiBase()), 1);

    const HttpResponse second = runTask(client.getQrConnect("code-2"));
    EXPECT_EQ(second.status, 425);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен"), 2);
    EXPECT_EQ(server.requestsTo("/api//get_qr_connect/").size(), 2u);
}

TEST_F(ApiClientTest, AllBasesRefusingRethrowsAndLeavesTheIndexWhereItWas) {
    BackendConfig config = server.config();
    config.apiDomains.clear();
    for (int i = 0; i < 3; ++i)
        config.apiDomains.push_back("https://127.0.0.1:" + std::to_string(refusedPort()) + "/api/");
    ApiClient client(config);
    try {
        runTask(client.newQrConnect("code"));
        ADD_FAILURE() << "expected a transport error";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::connectionError);
    }
    EXPECT_EQ(client.domainIndex(), 0);
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен"), 3);
}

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
    const Json body = Json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body, (Json{{"qr_sec", "code"}, {"secret_code", "qr-secret-for-tests"}, {"key_name", "Name"},
                          {"key_value", "vless://key"}}));
}

TEST_F(ApiClientTest, TransientErrorsAreRetriedTwiceThenTheAnswerWins) {
    server.script(Json::array({route("POST", "/api/app_version/check",
                                     Json::array({answer(200, {{"current_version", nullptr}})}))}));
    server.dropConnections(2);
    ApiClient client(server.config());
    const auto result = runTask(client.checkAppVersion("en"));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->contains("current_version"));
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (connectionError), повтор 1/3"), 1);
    EXPECT_EQ(logCount("WARN", "API", "Транзиентная ошибка коннекта (connectionError), повтор 2/3"), 1);
    EXPECT_EQ(server.requestsTo("/api/app_version/check").size(), 1u);
}

}  // namespace
}  // namespace tovra::test
