#include "backend_test_support.h"
#include "keys_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/testing/environment_scope.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// The token in the path carries the mark, so the last test can search the whole log for it.
const std::string kSubPath = std::string("/sub/") + kTokenMark + "sub1";

// Each test gets its own server, store and repository, so no key or request carries over from one
// test to the next.
class VpnKeysRepositoryTest : public ::testing::Test {
protected:
    VpnKeysRepositoryTest()
        : server(3),
          api(std::make_shared<ApiClient>(subscriptionConfig(server))),
          repository(std::make_shared<VpnKeysRepositoryImpl>(store, api, VpnKeysRepositoryImpl::Options{3s})) {
        startLogSection();
    }

    std::vector<VpnKey> keys() { return runTask(repository->getKeys()); }
    // Runs an add to its end. The pair holds the key, the failure, or both when a refusal still
    // has a key to show. The long wait leaves room for a download that goes through several hosts,
    // one of which may never answer.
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
    // Reads the raw text past the repository, so a test can compare what is stored byte for byte.
    // It is empty when the store has no such key.
    std::optional<std::string> storedText() {
        return runTask(store->getString(VpnKeysRepositoryImpl::kKeysKey));
    }

    // Members are built in the order they are declared: the server's ports go into the client's
    // configuration, and the repository takes both the store and the client. Moving one of them up
    // would hand an unbuilt member to the next.
    StandinProcess server;
    std::shared_ptr<HoldingStore> store = std::make_shared<HoldingStore>();
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<VpnKeysRepositoryImpl> repository;
};

// Pins which answers send a download on to the next host. A 402 ends it at once, on a mirror as
// well, and so does a body that has text but no servers. Other error statuses, an empty body and a
// time-out move on. The failure of the last host asked is the one reported.
TEST_F(VpnKeysRepositoryTest, MirrorTable) {
    const std::string good = body({vlessLink(1), vlessLink(2)});
    struct Row {
        const char* name;
        std::string link;
        // A route with a host answers for that host only; the one without a host after it serves
        // the rest.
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
        // All rows use the same path, so requests left from an earlier row would show up in this
        // row's list of hosts.
        server.reset();
        server.script(row.routes);
        const auto [key, failure] = add(row.link);
        if (row.failure == FailureKind::unknown) {
            ASSERT_FALSE(failure) << row.name << ": " << failure->message();
            ASSERT_TRUE(key) << row.name;
            // Both links of the good body must arrive, whichever host gave it.
            EXPECT_EQ(key->vlessStatics().size(), 2u) << row.name;
            // The key keeps the link as the user gave it, even when a mirror answered, so the next
            // download starts from the same host.
            EXPECT_EQ(key->subscriptionLink(), row.link) << row.name;
            // Without this the next row's link would be refused as a duplicate, since mirrors of
            // one path count as the same subscription.
            runTask(repository->deleteKey(key->id()));
        } else {
            ASSERT_TRUE(failure) << row.name;
            EXPECT_EQ(failure->kind(), row.failure) << row.name << ": " << failure->message();
            EXPECT_FALSE(key) << row.name;
        }
        EXPECT_EQ(hostsAsked(), row.asked) << row.name;
        // Lets go of the answer that the time-out row holds under this name, so it does not hang
        // on into the next row.
        server.release("never");
    }
    // The good rows deleted their key, so anything left here would come from an add that reported
    // a failure and stored a key all the same.
    EXPECT_TRUE(keys().empty());
}

// Pins the texts a user sees. Each new script takes over the path from the one before, and no add
// succeeds, so the same link can be tried again without a duplicate.
TEST_F(VpnKeysRepositoryTest, FailureTextsOfTheDownload) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 402)})}));
    EXPECT_EQ(add(url()).second->message(), "Подписка не активна");
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)})}));
    EXPECT_EQ(add(url()).second->message(), "Не удалось получить ключ");
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("")})}));
    EXPECT_EQ(add(url()).second->message(), "Некорректный формат ответа");
    // Input with neither a link nor an address gets a text of its own, apart from those of a
    // failed download.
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
        // Checked before the loop because the loop indexes both lists; it also pins how many hosts
        // were asked.
        ASSERT_EQ(requests.size(), row.secret.size()) << row.link;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& headers = requests[i]["headers"];
            EXPECT_EQ(headers.contains("x-app-secret"), row.secret[i]) << row.link << " #" << i;
            if (row.secret[i]) {
                // The value is compared only where the header is expected, as there is nothing to
                // read in the other requests.
                EXPECT_EQ(headers["x-app-secret"], kTestAppSecret);
            }
        }
    }
}

// Two addresses are one subscription when they differ only in scheme, port, a trailing slash, the
// text around them or which of the service's hosts they name. A foreign host, another path or an
// added query makes a different one.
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
    // The add must agree with isDuplicate() and refuse the mirror's address as well.
    EXPECT_EQ(add(url(path, "127.0.0.2")).second, DuplicateKeyFailure::instance());
    // The log names the key already stored. It was added without a title, so it carries the host
    // of its link.
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "Отказ: подписка уже добавлена как \"127.0.0.1\""));
}

TEST_F(VpnKeysRepositoryTest, LinkInputsAndServerSetTwins) {
    const std::string a = vlessLink(1), b = vlessLink(2), c = vlessLink(3);
    // A message around one link adds only that link.
    auto [single, failure] = add("Hello! Your key: " + a + " — have fun\n" + b);
    // The second link, on the next line, is left out because the first stands inside other text.
    // The block further down, with nothing but links, takes them all.
    ASSERT_TRUE(single) << failure->message();
    ASSERT_EQ(single->vlessStatics().size(), 1u);
    EXPECT_EQ(single->vlessStatics()[0].staticLink(), a);
    EXPECT_EQ(single->title(), "Server 1");
    // A key made from a link has no address to download from, which is what later makes its
    // refresh do nothing.
    EXPECT_FALSE(single->subscriptionLink());
    EXPECT_EQ(single->overrideSni(), "");
    EXPECT_TRUE(single->addedAt());
    // A new key starts with both times equal.
    EXPECT_EQ(single->addedAt(), single->updatedAt());
    runTask(repository->deleteKey(single->id()));

    auto [block, blockFailure] = add(a + "\n" + b + "\n" + c, std::string("premium"), std::string(""));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->vlessStatics().size(), 3u);
    EXPECT_EQ(block->title(), "Server 1");  // an empty title does not count
    EXPECT_EQ(block->accountKeyType(), "premium");

    // Servers are compared as a set: c, a, b, a is the stored a, b, c, because neither order nor a
    // repeat counts. The part a, b is a different set, and text without a link is simply no
    // duplicate.
    EXPECT_TRUE(runTask(repository->isDuplicate(c + "\n" + a + "\n" + b + "\n" + a)));
    EXPECT_FALSE(runTask(repository->isDuplicate(a + "\n" + b)));
    EXPECT_FALSE(runTask(repository->isDuplicate("garbage")));
    EXPECT_EQ(add(b + "\n" + c + "\n" + a).second, DuplicateKeyFailure::instance());
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "Отказ по совпадению набора серверов с \"Server 1\" (3 шт.)"));
    // Two of the three stored servers make a set of their own, so this add goes through and the
    // list grows to two keys.
    auto [pair, pairFailure] = add(a + "\n" + b, std::nullopt, std::string("Mine"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->title(), "Mine");
    EXPECT_EQ(keys().size(), 2u);
}

TEST_F(VpnKeysRepositoryTest, ReissueMarkerOnAddAndOnRefresh) {
    // The answers of a route are given in turn and the last one repeats: the add gets the plain
    // body, and both refreshes below get the one with the marker.
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1), vlessLink(2)})),
                                                            bodyAnswer(body({vlessLink(9, "x-tovra-reissue=1")}))})}));
    auto [key, failure] = add(url());
    ASSERT_TRUE(key);
    // The next answers carry the marker.
    const auto first = runTask(repository->refreshKey(*key), 20s);
    // Key and failure come back together here: the failure tells the caller what happened, and the
    // key carries the time of the reissue.
    ASSERT_EQ(first.second, KeyReissuedFailure::instance());
    ASSERT_TRUE(first.first && first.first->reissuedAt());
    // The server in the marked answer is not taken over; the key keeps the two it had.
    EXPECT_EQ(first.first->vlessStatics(), key->vlessStatics());
    EXPECT_EQ(keys()[0].reissuedAt(), first.first->reissuedAt());
    const auto second = runTask(repository->refreshKey(*key), 20s);
    // A second refresh keeps the time first noted instead of moving it forward.
    EXPECT_EQ(second.first->reissuedAt(), first.first->reissuedAt());
    EXPECT_EQ(keys()[0].reissuedAt(), first.first->reissuedAt());
    EXPECT_EQ(keys()[0].vlessStatics().size(), 2u);
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "ответила признаком перевыпуска"));

    // Adding the twin of a reissued key says reissued, not duplicate.
    EXPECT_EQ(add(url(kSubPath, "127.0.0.2")).second, KeyReissuedFailure::instance());
    // A new subscription that is reissued already is not stored.
    server.script(Json::array({subscriptionRoute("/sub/new", {bodyAnswer(body({vlessLink(9, "x-tovra-reissue=1")}))})}));
    EXPECT_EQ(add(url("/sub/new")).second, KeyReissuedFailure::instance());
    // A bare link with the marker is refused in the same way as a subscription, and neither adds
    // to the list.
    EXPECT_EQ(add(vlessLink(5, "x-tovra-reissue=1")).second, KeyReissuedFailure::instance());
    EXPECT_EQ(keys().size(), 1u);
}

// Server 2 is in both answers and keeps its ping of 42, while server 3 takes the place of server
// 1. The account type and the time of adding outlive the refresh.
TEST_F(VpnKeysRepositoryTest, RefreshReplacesServersAndKeepsPingsByTag) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1), vlessLink(2)})),
                                                            bodyAnswer(body({vlessLink(3), vlessLink(2)}))})}));
    auto [key, failure] = add(url(), std::string("basic"));
    ASSERT_TRUE(key);
    std::vector<VlessStatic> statics = key->vlessStatics();
    statics[1] = statics[1].withPing(42);
    // The reissue time is set by hand so that a good refresh can be seen to clear it.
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
    // The key handed back and the stored one must be equal in full, or the caller would go on with
    // something the next read does not give.
    EXPECT_EQ(keys(), std::vector<VpnKey>{*fresh});
}

TEST_F(VpnKeysRepositoryTest, RefreshOfALinkKeyWritesNothing) {
    auto [key, failure] = add(vlessLink(1));
    ASSERT_TRUE(key);
    // Writes are counted because a rewrite of the same text would not show in the stored value.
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
    // An update with an unknown id neither adds the key nor writes the list.
    runTask(repository->updateKey(VpnKey(VpnKey::Fields{.id = "nobody", .title = "x"})));
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
    runTask(repository->updateKey(a.withTitle("Renamed")));
    EXPECT_EQ(keys()[0].title(), "Renamed");
    runTask(repository->deleteKey(a.id()));
    EXPECT_EQ(keys(), std::vector<VpnKey>{b});
    // Deleting an unknown id ends without an error and leaves the other key in place.
    runTask(repository->deleteKey("nobody"));
    EXPECT_EQ(keys(), std::vector<VpnKey>{b});
}

// Runs `task` without waiting; `done` turns true when it ends.
template <typename T>
QCoro::Task<void> track(QCoro::Task<T> task, bool& done, std::optional<T>& out) {
    // The result is stored before the flag is set, so a caller that sees the flag can read it.
    // Both are references to the caller's locals, which must outlive the task.
    out = co_await std::move(task);
    done = true;
}
// The same for a task without a result, where only its end can be noted.
QCoro::Task<void> trackVoid(QCoro::Task<void> task, bool& done) {
    co_await std::move(task);
    done = true;
}

// If the add read the list while the refresh was still writing, one of the two would store a list
// without the other's change. The add has to wait and start from the refreshed list.
TEST_F(VpnKeysRepositoryTest, AnAddDuringARefreshWriteIsKept) {
    // The first answer serves the add and the second the refresh, so server 2 in the list proves
    // that the refresh was stored.
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1)})), bodyAnswer(body({vlessLink(2)}))})}));
    const auto key = *add(url()).first;
    // The refresh has read the list and is writing it back.
    store->holdNextWrite(VpnKeysRepositoryImpl::kKeysKey);
    bool refreshed = false, added = false;
    std::optional<KeyResult> refreshResult, addResult;
    auto refresh = track(repository->refreshKey(key), refreshed, refreshResult);
    // From here on the refresh has its new list ready but not yet stored, which is the moment the
    // add must fall into.
    ASSERT_TRUE(runLoopUntil([&] { return store->writeHeld(); }, 20s));
    auto adding = track(repository->addKey(vlessLink(5)), added, addResult);
    // Gives the add time to run as far as it can while the write is held; releasing at once could
    // let the two run one after the other and prove nothing.
    runLoopFor(20ms);
    store->releaseWrite();
    ASSERT_TRUE(runLoopUntil([&] { return refreshed && added; }, 20s));
    ASSERT_TRUE(addResult->first);
    const auto now = keys();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].vlessStatics()[0].staticLink(), vlessLink(2));
    // The added key stands after the refreshed one, as a new key goes to the end.
    EXPECT_EQ(now[1].id(), addResult->first->id());
}

// The list held in the refresh's write still contains the other key. The delete has to be applied
// after that write, or the key would come back with it.
TEST_F(VpnKeysRepositoryTest, ADeleteDuringARefreshWriteStaysDeleted) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1)})), bodyAnswer(body({vlessLink(2)}))})}));
    const auto sub = *add(url()).first;
    const auto other = *add(vlessLink(7)).first;
    store->holdNextWrite(VpnKeysRepositoryImpl::kKeysKey);
    bool refreshed = false, deleted = false;
    std::optional<KeyResult> refreshResult;
    auto refresh = track(repository->refreshKey(sub), refreshed, refreshResult);
    ASSERT_TRUE(runLoopUntil([&] { return store->writeHeld(); }, 20s));
    auto deleting = trackVoid(repository->deleteKey(other.id()), deleted);
    runLoopFor(20ms);
    store->releaseWrite();
    ASSERT_TRUE(runLoopUntil([&] { return refreshed && deleted; }, 20s));
    const auto now = keys();
    // Only the refreshed key is left, and it has the server from the second answer, so neither
    // change undid the other.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id(), sub.id());
    EXPECT_EQ(now[0].vlessStatics()[0].staticLink(), vlessLink(2));
}

// Both adds start while the list is empty, so a duplicate check made only at the start would let
// both through. The check has to hold at the moment of storing as well.
TEST_F(VpnKeysRepositoryTest, TwoOverlappingAddsOfOneSubscriptionStoreItOnce) {
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1)}))})}));
    bool first = false, second = false;
    std::optional<KeyResult> one, two;
    auto a = track(repository->addKey(url()), first, one);
    auto b = track(repository->addKey(url(kSubPath, "127.0.0.2")), second, two);
    ASSERT_TRUE(runLoopUntil([&] { return first && second; }, 20s));
    EXPECT_EQ(keys().size(), 1u);
    // Which add wins is left open; exactly one of them must return a key.
    EXPECT_NE(bool(one->first), bool(two->first));
    // Picks the add that returned no key and expects the duplicate failure from it.
    EXPECT_EQ((one->first ? two : one)->second, DuplicateKeyFailure::instance());
}

// Here the order is fixed, as the first add is already writing when the second starts. The second
// gives the same two servers the other way round and must still see the first one's key.
TEST_F(VpnKeysRepositoryTest, TwoOverlappingAddsOfOneLinkSetStoreItOnce) {
    store->holdNextWrite(VpnKeysRepositoryImpl::kKeysKey);
    bool first = false, second = false;
    std::optional<KeyResult> one, two;
    auto a = track(repository->addKey(vlessLink(1) + "\n" + vlessLink(2)), first, one);
    ASSERT_TRUE(runLoopUntil([&] { return store->writeHeld(); }, 20s));
    auto b = track(repository->addKey(vlessLink(2) + "\n" + vlessLink(1)), second, two);
    runLoopFor(20ms);
    store->releaseWrite();
    ASSERT_TRUE(runLoopUntil([&] { return first && second; }, 20s));
    EXPECT_TRUE(one->first);
    EXPECT_EQ(two->second, DuplicateKeyFailure::instance());
    EXPECT_EQ(keys().size(), 1u);
}

// A list that cannot be read, in whole or in part, must not be lost when the next change writes
// over it. The real store is used because the check reads its file.
TEST_F(VpnKeysRepositoryTest, UnreadableStoredListsAreKeptAside) {
    struct Row {
        const char* name;
        std::string stored;
        // How many entries survive: of the good key and {"id": 5} only the first, so a read gives
        // 1 and the add after it makes 2.
        std::size_t readable;
    };
    const std::string goodKey = VpnKey(VpnKey::Fields{.id = "k1", .title = "One"}).toJson().dump();
    const std::vector<Row> rows = {
        {"not JSON", "{not json", 0},
        {"not a list of objects", "[1, 2]", 0},
        {"one entry unreadable", "[" + goodKey + ", {\"id\": 5}]", 1},
    };
    for (const auto& row : rows) {
        QTemporaryDir dir;
        auto realStore = std::make_shared<StorageDataSourceImpl>(dir.path());
        runTask(realStore->setString(VpnKeysRepositoryImpl::kKeysKey, row.stored));
        VpnKeysRepositoryImpl fresh(realStore, api);
        EXPECT_EQ(runTask(fresh.getKeys()).size(), row.readable) << row.name;
        // The first change is what would replace the old text, so by its end the copy must have
        // been made.
        ASSERT_TRUE(runTask(fresh.addKey(vlessLink(3))).first) << row.name;
        EXPECT_EQ(runTask(fresh.getKeys()).size(), row.readable + 1) << row.name;
        // The old text is still in the store, under a key of its own.
        const auto keptAside = [&] {
            // The file is searched by prefix because the full name of the copy is not known here.
            // The -1 for a file that does not open cannot be taken for a count of copies.
            QFile file(realStore->filePath());
            if (!file.open(QIODevice::ReadOnly)) return -1;
            int kept = 0;
            const std::string prefix = "tovra." + std::string(VpnKeysRepositoryImpl::kUnreadablePrefix);
            const auto all = nlohmann::ordered_json::parse(file.readAll().toStdString());
            for (const auto& [name, value] : all.items())
                if (name.rfind(prefix, 0) == 0 && value == row.stored) ++kept;
            return kept;
        };
        EXPECT_EQ(keptAside(), 1) << row.name;
        // A later change finds a readable list and sets nothing more aside.
        ASSERT_TRUE(runTask(fresh.addKey(vlessLink(4))).first) << row.name;
        EXPECT_EQ(keptAside(), 1) << row.name;
    }
    EXPECT_TRUE(logHas("ERROR", "KeysRepo", "Не удалось прочитать ключ из хранилища, пропускаю"));
}

// The old key stands second of four. The new ones must go in at that place, in the account's
// order, with the user's keys around them left where they were.
TEST_F(VpnKeysRepositoryTest, AccountSwapPutsTheNewKeysWhereTheOldStood) {
    server.script(Json::array({subscriptionRoute("/sub/acct-old", {bodyAnswer(body({vlessLink(1)}))}),
                               subscriptionRoute("/sub/acct-new1", {bodyAnswer(body({vlessLink(2)}))}),
                               subscriptionRoute("/sub/acct-new2", {bodyAnswer(body({vlessLink(3)}))}),
                               subscriptionRoute("/sub/mine", {bodyAnswer(body({vlessLink(4)}))})}));
    const auto first = *add(vlessLink(10)).first;
    const auto old = *add(url("/sub/acct-old"), std::string("basic")).first;
    const auto mine = *add(url("/sub/mine")).first;
    const auto last = *add(vlessLink(11)).first;
    // Four keys come in and two are added: the second repeats the first through a mirror, and the
    // third is already stored as the user's own.
    const std::vector<TvKey> account = {
        TvKey{"basic", url("/sub/acct-new1"), "New one"},
        TvKey{"basic", url("/sub/acct-new1", "127.0.0.2"), "Repeated"},  // the same identity again
        TvKey{"pro", url("/sub/mine", "127.0.0.3"), "Stored as mine"},     // the user's own key
        TvKey{"pro", url("/sub/acct-new2"), "New two"},
    };
    const auto [replacement, failure] = runTask(repository->replaceAccountKeys(old, account), 30s);
    ASSERT_FALSE(failure) << failure->message();
    ASSERT_EQ(replacement->removed, std::vector<VpnKey>{old});
    ASSERT_EQ(replacement->added.size(), 2u);
    // Of two entries with one identity the first counts, so the title is "New one" and not
    // "Repeated".
    EXPECT_EQ(replacement->added[0].title(), "New one");
    EXPECT_EQ(replacement->added[0].accountKeyType(), "basic");
    EXPECT_EQ(replacement->added[1].accountKeyType(), "pro");
    std::vector<std::string> titles;
    for (const auto& k : keys()) titles.push_back(k.title());
    // The user's own key keeps its title and its place, although the account lists it under
    // another title.
    EXPECT_EQ(titles, (std::vector<std::string>{first.title(), "New one", "New two", mine.title(), last.title()}));
    EXPECT_TRUE(logHas("INFO", "KeysRepo", "Ключи аккаунта заменены: удалено 1, добавлено 2"));
}

// One of the two new keys cannot be downloaded, so the swap is dropped as a whole: the old key
// stays, and the one that did download is not stored.
TEST_F(VpnKeysRepositoryTest, AccountSwapIsAllOrNothing) {
    server.script(Json::array({subscriptionRoute("/sub/acct-old", {bodyAnswer(body({vlessLink(1)}))}),
                               subscriptionRoute("/sub/acct-new1", {bodyAnswer(body({vlessLink(2)}))}),
                               subscriptionRoute("/sub/acct-broken", {bodyAnswer("", 500)})}));
    const auto old = *add(url("/sub/acct-old"), std::string("basic")).first;
    const auto before = storedText();
    const int writes = store->writes(VpnKeysRepositoryImpl::kKeysKey);
    const auto [replacement, failure] = runTask(
        repository->replaceAccountKeys(old, {TvKey{"basic", url("/sub/acct-new1"), "Fine"},
                                             TvKey{"pro", url("/sub/acct-broken"), "Broken"}}),
        30s);
    EXPECT_FALSE(replacement);
    EXPECT_EQ(failure, NetworkFailure::subscriptionUnavailable());
    EXPECT_EQ(storedText(), before);
    // The equal text alone would not rule out a write that was made and then taken back; the count
    // does.
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
    EXPECT_TRUE(logHas("WARN", "KeysRepo", "Замена ключей аккаунта отменена: \"Broken\" не скачался (Не удалось получить ключ)"));

    // An old key deleted meanwhile: two empty lists, nothing written.
    runTask(repository->deleteKey(old.id()));
    // Counted again here, because the delete itself writes the list.
    const int afterDelete = store->writes(VpnKeysRepositoryImpl::kKeysKey);
    const auto [empty, none] = runTask(repository->replaceAccountKeys(old, {TvKey{"basic", url("/sub/acct-new1"), "Fine"}}));
    // A swap with nothing left to replace is a success with an empty result, not a failure.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->removed.empty() && empty->added.empty());
    EXPECT_FALSE(none);
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), afterDelete);
}

TEST_F(VpnKeysRepositoryTest, AccountSwapOfLinkKeysAndOfNothingNew) {
    const auto old = *add(vlessLink(1)).first;
    // Same host and query, other user id and port: one identity.
    const std::string a = "vless://11111111-0000-4000-8000-000000000001@10.9.9.9:443?type=tcp&security=none#A";
    const std::string b = "vless://22222222-0000-4000-8000-000000000002@10.9.9.9:8443?type=tcp&security=none#B";
    const auto [replacement, failure] =
        runTask(repository->replaceAccountKeys(old, {TvKey{"x", a, "First"}, TvKey{"x", b, "Second"}}));
    ASSERT_TRUE(replacement);
    // The repeat is dropped for bare links as well, so two entries give one key, with the title of
    // the first.
    ASSERT_EQ(replacement->added.size(), 1u);
    EXPECT_EQ(replacement->added[0].title(), "First");
    // Nothing new (the account's key is the user's own subscription) and an
    // old key without a type: reissued, nothing changed.
    server.script(Json::array({subscriptionRoute("/sub/mine", {bodyAnswer(body({vlessLink(4)}))})}));
    ASSERT_TRUE(add(url("/sub/mine")).first);
    const auto untyped = *add(vlessLink(2)).first;
    const auto current = storedText();
    // The account's only key is the user's own subscription under a mirror's address, so there is
    // nothing to put in place of the old key. Removing it would leave the user with less, so the
    // list stays and the caller is told the key was reissued.
    const auto [none, reissued] =
        runTask(repository->replaceAccountKeys(untyped, {TvKey{"x", url("/sub/mine", "127.0.0.2"), "Again"}}));
    EXPECT_FALSE(none);
    EXPECT_EQ(reissued, KeyReissuedFailure::instance());
    EXPECT_EQ(storedText(), current);
}

// The migration has to end before a reader gets its list, or the first read would show no keys.
TEST_F(VpnKeysRepositoryTest, LegacyKeysMigrateOnceBeforeTheFirstRead) {
    server.script(Json::array({subscriptionRoute("/sub/legacy", {bodyAnswer(body({vlessLink(1)}))})}));
    // Three of the five entries can be used. The first has no key in "access" and falls back to
    // "base64", which here holds a plain link. A number in "access" and an entry that is no object
    // are skipped, one logged error for each.
    const nlohmann::ordered_json legacy = nlohmann::ordered_json::array({
        {{"access", "not a key"}, {"base64", vlessLink(2)}, {"title", "From base64"}},
        {{"access", url("/sub/legacy")}, {"title", ""}},
        {{"access", 5}},
        "not an object",
        {{"access", vlessLink(3)}},
    });
    runTask(store->setString(VpnKeysRepositoryImpl::kLegacyKeysKey, legacy.dump()));
    // Several early readers share the one migration.
    bool first = false, second = false;
    std::optional<std::vector<VpnKey>> one, two;
    // Both reads start before either has ended, so each finds the migration not yet done.
    auto a = track(repository->getKeys(), first, one);
    auto b = track(repository->getKeys(), second, two);
    ASSERT_TRUE(runLoopUntil([&] { return first && second; }, 30s));
    ASSERT_EQ(one->size(), 3u);
    EXPECT_EQ(*one, *two);
    EXPECT_EQ((*one)[0].title(), "From base64");
    // An empty title counts as none: a subscription then takes its host, and the link below takes
    // the name of its server.
    EXPECT_EQ((*one)[1].title(), "127.0.0.1");
    EXPECT_EQ((*one)[2].title(), "Server 3");
    // One request for two readers shows that the migration ran once.
    EXPECT_EQ(server.requestsTo("/sub/legacy").size(), 1u);
    // The old list is removed after the migration, so a later start does not bring back keys the
    // user has deleted since.
    EXPECT_FALSE(runTask(store->getString(VpnKeysRepositoryImpl::kLegacyKeysKey)));
    EXPECT_EQ(logCount("ERROR", "KeysRepo", "Пропускаю легаси-ключ при миграции"), 2);
    EXPECT_EQ(keys().size(), 3u);
}

// A list that does not parse is removed as well, so the same error does not return at each start;
// the read gives an empty list and does not fail.
TEST_F(VpnKeysRepositoryTest, AnUnreadableLegacyListIsRemoved) {
    runTask(store->setString(VpnKeysRepositoryImpl::kLegacyKeysKey, "{broken"));
    EXPECT_TRUE(keys().empty());
    EXPECT_FALSE(runTask(store->getString(VpnKeysRepositoryImpl::kLegacyKeysKey)));
    EXPECT_TRUE(logHas("ERROR", "KeysRepo", "Не удалось разобрать легаси-ключи"));
}

TEST_F(VpnKeysRepositoryTest, TokensStayOutOfTheLogAndDebugLinesAreRedacted) {
    EnvironmentScope development(AppEnvironment::development);
    // One host fails, the next gives an empty body and the third answers, so a single add leaves
    // each kind of line checked below.
    server.script(Json::array({subscriptionRoute(kSubPath, {bodyAnswer("", 500)}, "127.0.0.1"),
                               subscriptionRoute(kSubPath, {bodyAnswer("")}, "127.0.0.2"),
                               subscriptionRoute(kSubPath, {bodyAnswer(body({vlessLink(1)}))})}));
    ASSERT_TRUE(add(url()).first);
    EXPECT_TRUE(logHas("DEBUG", "Keys", "Subscription fetch: 3 candidate URL(s) (host=127.0.0.1, trusted=true)"));
    // The expected text stops after the colon because the port differs from run to run.
    EXPECT_TRUE(logHas("DEBUG", "Keys", "Subscription fetch failed: https://127.0.0.1:"));
    EXPECT_TRUE(logHas("DEBUG", "Keys", "Subscription fetch: empty body from https://127.0.0.2:"));
    EXPECT_TRUE(logHas("DEBUG", "API", "--> GET https://127.0.0.1:"));
    // Not at any level, not even in the request log.
    EXPECT_EQ(logText().find(std::string(kTokenMark) + "sub1"), std::string::npos);
}

}  // namespace
}  // namespace tovra::test
