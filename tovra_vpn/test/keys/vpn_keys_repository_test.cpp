#include "backend_test_support.h"
#include "keys_test_support.h"
#include "standin_process.h"

#include "core/config/app_config_test_access.h"
#include "core/errors/failures.h"
#include "data/repositories/vpn_keys_repository_impl.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

const std::string kSubPath = std::string("/sub/") + kTokenMark + "sub1";

class VpnKeysRepositoryTest : public ::testing::Test {
protected:
    VpnKeysRepositoryTest()
        : server(3),
          api(std::make_shared<ApiClient>(subscriptionConfig(server))),
          repository(std::make_shared<VpnKeysRepositoryImpl>(store, api, VpnKeysRepositoryImpl::Options{400ms})) {
        startLogSection();
    }

    std::vector<VpnKey> keys() { return runTask(repository->getKeys()); }
    KeyResult add(const std::string& input, std::optional<std::string> type = std::nullopt,
                  std::optional<std::string> title = std::nullopt) {
        return runTask(repository->addKey(input, type, title), 20s);
    }
    std::string url(const std::string& path = kSubPath, const std::string& host = "127.0.0.1") {
        return subscriptionUrl(server, path, host);
    }
    // The hosts (without port) that got requests for `path`, in order.
    std::vector<std::string> hostsAsked(const std::string& path = kSubPath) {
        std::vector<std::string> hosts;
        for (const auto& r : server.requestsTo(path)) {
            const std::string host = r["host"].get<std::string>();
            hosts.push_back(host.substr(0, host.find(':')));
        }
        return hosts;
    }
    std::optional<std::string> storedText() {
        return runTask(store->getString(VpnKeysRepositoryImpl::kKeysKey));
    }

    StandinProcess server;
    std::shared_ptr<HoldingStore> store = std::make_shared<HoldingStore>();
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<VpnKeysRepositoryImpl> repository;
};

TEST_F(VpnKeysRepositoryTest, MirrorTable) {
    const std::string good = body({vlessLink(1), vlessLink(2)});
    struct Row {
        const char* name;
        std::string link;
        Json routes;
        FailureKind failure;  // unknown: success
        std::vector<std::string> asked;
    };
    const std::vector<Row> rows = {
        {"first answers", url(), Json::array({subscriptionRoute(kSubPath, {bodyAnswer(good)})}), FailureKind::unknown,
         {"127.0.0.1"}},
        {"402 stops at once", url(),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 402)}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer(good)})}),
         FailureKind::subscriptionExpired, {"127.0.0.1"}},
        {"402 on a mirror stops too", url(),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer("", 402)}, "127.0.0.2"),
                      subscriptionRoute(kSubPath, {bodyAnswer(good)})}),
         FailureKind::subscriptionExpired, {"127.0.0.1", "127.0.0.2"}},
        {"time-out then a mirror answers", url(),
         Json::array({subscriptionRoute(kSubPath, {{{"status", 200}, {"body", good}, {"hold", "never"}}}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer(good)})}),
         FailureKind::unknown, {"127.0.0.1", "127.0.0.2"}},
        {"empty body then the next", url(),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("")}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer(good)})}),
         FailureKind::unknown, {"127.0.0.1", "127.0.0.2"}},
        {"a listed mirror starts from its own host", url(kSubPath, "127.0.0.2"),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 503)}, "127.0.0.2"),
                      subscriptionRoute(kSubPath, {bodyAnswer(good)})}),
         FailureKind::unknown, {"127.0.0.2", "127.0.0.1"}},
        {"every candidate fails: the last failure", url(),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer("", 500)}, "127.0.0.2"),
                      subscriptionRoute(kSubPath, {bodyAnswer("")}, "127.0.0.3")}),
         FailureKind::keyValidation, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"an empty body then errors: network", url(),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("")}, "127.0.0.1"),
                      subscriptionRoute(kSubPath, {bodyAnswer("", 500)})}),
         FailureKind::network, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"an untrusted host has no mirrors", url(kSubPath, "127.0.0.4"),
         Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)})}), FailureKind::network, {"127.0.0.4"}},
        {"a body without servers", url(), Json::array({subscriptionRoute(kSubPath, {bodyAnswer("no links here")})}),
         FailureKind::keyValidation, {"127.0.0.1"}},
    };
    for (const auto& row : rows) {
        server.reset();
        server.script(row.routes);
        const auto [key, failure] = add(row.link);
        if (row.failure == FailureKind::unknown) {
            ASSERT_FALSE(failure) << row.name << ": " << failure->message();
            ASSERT_TRUE(key) << row.name;
            EXPECT_EQ(key->vlessStatics().size(), 2u) << row.name;
            EXPECT_EQ(key->subscriptionLink(), row.link) << row.name;
            runTask(repository->deleteKey(key->id()));
        } else {
            ASSERT_TRUE(failure) << row.name;
            EXPECT_EQ(failure->kind(), row.failure) << row.name << ": " << failure->message();
            EXPECT_FALSE(key) << row.name;
        }
        EXPECT_EQ(hostsAsked(), row.asked) << row.name;
        server.release("never");
    }
    EXPECT_TRUE(keys().empty());
}

TEST_F(VpnKeysRepositoryTest, FailureTextsOfTheDownload) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 402)})}));
    EXPECT_EQ(add(url()).second->message(), "Подписка не активна");
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)})}));
    EXPECT_EQ(add(url()).second->message(), "Не удалось получить ключ");
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("")})}));
    EXPECT_EQ(add(url()).second->message(), "Некорректный формат ответа");
    EXPECT_EQ(add("no key at all").second->message(), "Недействительный ключ");
}

TEST_F(VpnKeysRepositoryTest, SecretGoesOnlyToTrustedHttpsHosts) {
    const std::string good = body({vlessLink(7)});
    server.script(Json::array({subscriptionRoute("/sub/a", {bodyAnswer(good)}), subscriptionRoute("/sub/b", {bodyAnswer(good)}),
                               subscriptionRoute("/sub/c", {bodyAnswer(good)}),
                               subscriptionRoute("/sub/d", {bodyAnswer("", 500)}, "127.0.0.1"),
                               subscriptionRoute("/sub/d", {bodyAnswer(good)})}));
    struct Row {
        std::string link;
        std::string path;
        std::vector<bool> secret;  // per request to the path
    };
    const std::vector<Row> rows = {
        {url("/sub/a"), "/sub/a", {true}},
        {url("/sub/b", "127.0.0.4"), "/sub/b", {false}},
        {"http://127.0.0.1:" + std::to_string(server.plainPort()) + "/sub/c", "/sub/c", {false}},
        // The mirror is one of the service's hosts too.
        {url("/sub/d"), "/sub/d", {true, true}},
    };
    for (const auto& row : rows) {
        const auto [key, failure] = add(row.link);
        ASSERT_TRUE(key) << row.link << ": " << (failure ? failure->message() : "");
        runTask(repository->deleteKey(key->id()));
        const auto requests = server.requestsTo(row.path);
        ASSERT_EQ(requests.size(), row.secret.size()) << row.link;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& headers = requests[i]["headers"];
            EXPECT_EQ(headers.contains("x-app-secret"), row.secret[i]) << row.link << " #" << i;
            if (row.secret[i]) {
                EXPECT_EQ(headers["x-app-secret"], kTestAppSecret);
            }
        }
    }
}

TEST_F(VpnKeysRepositoryTest, SubscriptionDuplicatesByIdentity) {
    const std::string path = "/sub/dup-token";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)}))})}));
    ASSERT_TRUE(add(url(path)).first);
    const std::string port = std::to_string(server.port());
    struct Row {
        std::string input;
        bool duplicate;
    } rows[] = {
        {"http://127.0.0.1:" + port + path + "/", true},
        {"  https://127.0.0.1:" + port + path + "  ", true},
        {"Your link: https://127.0.0.1:" + port + path + " enjoy", true},
        {url(path, "127.0.0.2"), true},
        {"https://127.0.0.3" + path, true},
        {url(path, "127.0.0.4"), false},
        {url("/sub/other"), false},
        {url(path + "?x=1"), false},
    };
    for (const auto& row : rows) EXPECT_EQ(runTask(repository->isDuplicate(row.input)), row.duplicate) << row.input;
    EXPECT_EQ(add(url(path, "127.0.0.2")).second, DuplicateKeyFailure::instance());
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "Отказ: подписка уже добавлена как \"127.0.0.1\""));
}

TEST_F(VpnKeysRepositoryTest, LinkInputsAndServerSetTwins) {
    const std::string a = vlessLink(1), b = vlessLink(2), c = vlessLink(3);
    // A message around one link adds only that link.
    auto [single, failure] = add("Hello! Your key: " + a + " — have fun\n" + b);
    ASSERT_TRUE(single) << failure->message();
    ASSERT_EQ(single->vlessStatics().size(), 1u);
    EXPECT_EQ(single->vlessStatics()[0].staticLink(), a);
    EXPECT_EQ(single->title(), "Server 1");
    EXPECT_FALSE(single->subscriptionLink());
    EXPECT_EQ(single->overrideSni(), "");
    EXPECT_TRUE(single->addedAt());
    EXPECT_EQ(single->addedAt(), single->updatedAt());
    runTask(repository->deleteKey(single->id()));

    auto [block, blockFailure] = add(a + "\n" + b + "\n" + c, std::string("premium"), std::string(""));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->vlessStatics().size(), 3u);
    EXPECT_EQ(block->title(), "Server 1");  // an empty title does not count
    EXPECT_EQ(block->accountKeyType(), "premium");

    EXPECT_TRUE(runTask(repository->isDuplicate(c + "\n" + a + "\n" + b + "\n" + a)));
    EXPECT_FALSE(runTask(repository->isDuplicate(a + "\n" + b)));
    EXPECT_FALSE(runTask(repository->isDuplicate("garbage")));
    EXPECT_EQ(add(b + "\n" + c + "\n" + a).second, DuplicateKeyFailure::instance());
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "Отказ по совпадению набора серверов с \"Server 1\" (3 шт.)"));
    auto [pair, pairFailure] = add(a + "\n" + b, std::nullopt, std::string("Mine"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->title(), "Mine");
    EXPECT_EQ(keys().size(), 2u);
}

TEST_F(VpnKeysRepositoryTest, ReissueMarkerOnAddAndOnRefresh) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1), vlessLink(2)})),
                                                            bodyAnswer(body({vlessLink(9, "x-tovra-reissue=1")}))})}));
    auto [key, failure] = add(url());
    ASSERT_TRUE(key);
    // The next answers carry the marker.
    const auto first = runTask(repository->refreshKey(*key), 20s);
    ASSERT_EQ(first.second, KeyReissuedFailure::instance());
    ASSERT_TRUE(first.first && first.first->reissuedAt());
    EXPECT_EQ(first.first->vlessStatics(), key->vlessStatics());
    EXPECT_EQ(keys()[0].reissuedAt(), first.first->reissuedAt());
    const auto second = runTask(repository->refreshKey(*key), 20s);
    EXPECT_EQ(second.first->reissuedAt(), first.first->reissuedAt());
    EXPECT_EQ(keys()[0].reissuedAt(), first.first->reissuedAt());
    EXPECT_EQ(keys()[0].vlessStatics().size(), 2u);
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "ответила признаком перевыпуска"));

    // Adding the twin of a reissued key says reissued, not duplicate.
    EXPECT_EQ(add(url(kSubPath, "127.0.0.2")).second, KeyReissuedFailure::instance());
    // A new subscription that is reissued already is not stored.
    server.script(Json::array({subscriptionRoute("/sub/new", {bodyAnswer(body({vlessLink(9, "x-tovra-reissue=1")}))})}));
    EXPECT_EQ(add(url("/sub/new")).second, KeyReissuedFailure::instance());
    EXPECT_EQ(add(vlessLink(5, "x-tovra-reissue=1")).second, KeyReissuedFailure::instance());
    EXPECT_EQ(keys().size(), 1u);
}

TEST_F(VpnKeysRepositoryTest, RefreshReplacesServersAndKeepsPingsByTag) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1), vlessLink(2)})),
                                                            bodyAnswer(body({vlessLink(3), vlessLink(2)}))})}));
    auto [key, failure] = add(url(), std::string("basic"));
    ASSERT_TRUE(key);
    auto statics = key->vlessStatics();
    statics[1] = statics[1].withPing(42);
    const VpnKey measured = key->withVlessStatics(statics).withReissuedAt(DateTime::now());
    runTask(repository->updateKey(measured));
    const auto [fresh, refreshFailure] = runTask(repository->refreshKey(measured), 20s);
    ASSERT_TRUE(fresh) << refreshFailure->message();
    ASSERT_EQ(fresh->vlessStatics().size(), 2u);
    EXPECT_EQ(fresh->vlessStatics()[0].staticLink(), vlessLink(3));
    EXPECT_EQ(fresh->vlessStatics()[1].ping(), 42);
    EXPECT_FALSE(fresh->reissuedAt());
    EXPECT_EQ(fresh->accountKeyType(), "basic");
    EXPECT_EQ(fresh->addedAt(), key->addedAt());
    EXPECT_EQ(keys(), std::vector<VpnKey>{*fresh});
}

TEST_F(VpnKeysRepositoryTest, RefreshOfALinkKeyWritesNothing) {
    auto [key, failure] = add(vlessLink(1));
    ASSERT_TRUE(key);
    const int writes = store->writes(VpnKeysRepositoryImpl::kKeysKey);
    const auto [same, none] = runTask(repository->refreshKey(*key));
    EXPECT_EQ(same, key);
    EXPECT_FALSE(none);
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
}

TEST_F(VpnKeysRepositoryTest, UpdateAndDelete) {
    auto a = *add(vlessLink(1)).first;
    auto b = *add(vlessLink(2)).first;
    const int writes = store->writes(VpnKeysRepositoryImpl::kKeysKey);
    runTask(repository->updateKey(VpnKey(VpnKey::Fields{.id = "nobody", .title = "x"})));
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
    runTask(repository->updateKey(a.withTitle("Renamed")));
    EXPECT_EQ(keys()[0].title(), "Renamed");
    runTask(repository->deleteKey(a.id()));
    EXPECT_EQ(keys(), std::vector<VpnKey>{b});
    runTask(repository->deleteKey("nobody"));
    EXPECT_EQ(keys(), std::vector<VpnKey>{b});
}

}  // namespace
}  // namespace tovra::test
