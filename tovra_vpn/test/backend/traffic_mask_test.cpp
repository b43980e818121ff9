// The traffic-mask repository against the stand-in backend: the cached
// list on a manual clock and the selection requests.
#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/testing/environment_scope.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.h"
#include "tovra_vpn/domain/entities/traffic_mask_unavailable.h"
#include "testing/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tovra::test {
namespace {

using Masks = std::vector<TrafficMask>;

// Two of the four items are usable: the second has no key and the last is not an object. Hence the
// count of 2 in the log lines checked below.
const Json kListA = Json::array({{{"key", 1}, {"sni", "a.example"}, {"name", "A"}},
                                 {{"sni", "dropped.example"}},
                                 {{"key", 2}, {"sni", "b.example"}},
                                 "not an item"});
const Masks kMasksA = {TrafficMask(1, "a.example", "A"), TrafficMask(2, "b.example", std::nullopt)};
const Json kListB = Json::array({{{"key", 3}, {"sni", "c.example"}}});
const Masks kMasksB = {TrafficMask(3, "c.example", std::nullopt)};

// A task started now and driven by the test's event loop.
template <typename T>
struct Started {
    // Must stay declared before the task, because members are initialised in this order and the
    // task's initialiser passes the outcome on. It is shared, so the settling coroutine and the
    // test both hold it.
    std::shared_ptr<test::detail::TaskOutcome<T>> outcome = std::make_shared<test::detail::TaskOutcome<T>>();
    QCoro::Task<void> task;
    explicit Started(QCoro::Task<T> work) : task(test::detail::settle(std::move(work), outcome)) {}
    // True after a value and after an error alike, so a test has to look at the outcome to tell
    // which one it got.
    bool done() const { return outcome->done; }
};

class TrafficMaskTest : public ::testing::Test {
protected:
    // Relies on the member order below: the environment is set first, then the server starts, and
    // its configuration can be read for the client.
    TrafficMaskTest() : api(std::make_shared<ApiClient>(server.config())) { startLogSection(); }

    // A new repository begins without a cached list but shares the fixture's client and clock, so
    // time moved for one repository has moved for the next as well.
    std::shared_ptr<TrafficMaskRepositoryImpl> repository() {
        return std::make_shared<TrafficMaskRepositoryImpl>(api, clock);
    }
    void scriptList(Json answers) { server.script(Json::array({route("GET", "/api/allowed_sni", std::move(answers))})); }
    std::size_t listRequests() { return server.requestsTo("/api/allowed_sni").size(); }
    // Polls the server's own record, so it returns once the request has arrived there, even if its
    // answer is held back. A failed assertion here ends this helper but not the test that called
    // it.
    void waitForListRequests(std::size_t count) {
        ASSERT_TRUE(runLoopUntil([&] { return listRequests() >= count; }, 20s));
    }

    EnvironmentScope production{AppEnvironment::production};
    StandinProcess server;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(TrafficMaskTest, ListIsFreshForItsLifetimeInEachEnvironment) {
    struct Row {
        AppEnvironment environment;
        std::chrono::seconds lifetime;
    };
    for (const Row& row : {Row{AppEnvironment::production, 900s}, Row{AppEnvironment::development, 30s}}) {
        // Overrides the fixture's production setting for one pass of the loop.
        EnvironmentScope scope(row.environment);
        // Clears the recorded requests, so the counts below start from zero for the second row
        // too.
        server.reset();
        scriptList(Json::array({answer(200, kListA), answer(200, kListB)}));
        auto masks = repository();
        EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
        // One second short of the lifetime, at 899 s or 29 s, the cached list must still be served
        // without a request.
        clock->advance(row.lifetime - 1s);
        EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
        EXPECT_EQ(listRequests(), 1u);
        // This brings the age to exactly the lifetime, which already counts as stale: the bound is
        // exclusive.
        clock->advance(1s);
        EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
        EXPECT_EQ(listRequests(), 2u);
        // The clock has not moved since the fetch, so the new list is served from the cache and
        // the count stays at two.
        EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
        EXPECT_EQ(listRequests(), 2u);
    }
    // The number logged is that of the usable masks: 2 out of the four items in the first list, 1
    // for the second.
    EXPECT_TRUE(logHas("INFO", "SNI", "Список масок обновлён: 2"));
    EXPECT_TRUE(logHas("INFO", "SNI", "Список масок обновлён: 1"));
}

TEST_F(TrafficMaskTest, FailedFetchGivesTheOldListWithItsAgeOrNothingWithoutOne) {
    // The four answers match four fetches in turn: a failure with nothing cached, a success, a
    // failure with an old list to fall back on, and a success.
    scriptList(Json::array({answer(500), answer(200, kListA), answer(500), answer(200, kListB)}));
    auto masks = repository();
    EXPECT_THROW(runTask(masks->getMasks()), TrafficMaskUnavailable);
    // Nothing was cached: the next call asks again.
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    // Makes the first list stale, so the next call fetches, meets the second 500 and hands out the
    // old list with a warning instead of throwing.
    clock->advance(900s);
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    EXPECT_TRUE(logHas("WARN", "SNI", "Список масок не обновился, отдаём прежний (2)"));
    EXPECT_EQ(listRequests(), 3u);
    // The old list kept its age, so the next call fetches again at once.
    EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
    EXPECT_EQ(listRequests(), 4u);
}

TEST_F(TrafficMaskTest, CallersDuringOneFetchShareItAndAStaleListIsNotHandedOut) {
    // The second answer is held under a name until the test releases it, which keeps the refresh
    // under way while two callers wait.
    scriptList(Json::array({answer(200, kListA), {{"status", 200}, {"json", kListB}, {"hold", "list"}}}));
    auto masks = repository();
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    // The old list is now stale but still cached, which is the state in which it could be handed
    // out by mistake.
    clock->advance(900s);
    Started<Masks> first(masks->getMasks());
    Started<Masks> second(masks->getMasks());
    // The first request was the initial fetch, so the second one is the refresh. Waiting for it
    // proves that the refresh has reached the server before the callers are checked.
    waitForListRequests(2);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    // One held answer for two callers shows that they share a single request.
    ASSERT_EQ(server.release("list"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return first.done() && second.done(); }, 20s));
    EXPECT_EQ(*first.outcome->value, kMasksB);
    EXPECT_EQ(*second.outcome->value, kMasksB);
    EXPECT_EQ(listRequests(), 2u);
}

TEST_F(TrafficMaskTest, AFailedSharedFetchFailsEveryCallerAndIsNotKept) {
    // Holding the failure gives the second caller time to join the first fetch before it ends.
    scriptList(Json::array({{{"status", 503}, {"hold", "list"}}, answer(200, kListA)}));
    auto masks = repository();
    Started<Masks> first(masks->getMasks());
    Started<Masks> second(masks->getMasks());
    waitForListRequests(1);
    ASSERT_EQ(server.release("list"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return first.done() && second.done(); }, 20s));
    // Both callers must receive the error of the shared fetch; it was stored in the outcome, so it
    // is thrown again here to check its type.
    for (const auto* started : {&first, &second}) {
        ASSERT_TRUE(started->outcome->error);
        EXPECT_THROW(std::rethrow_exception(started->outcome->error), TrafficMaskUnavailable);
    }
    EXPECT_EQ(listRequests(), 1u);
    // Succeeds with a second request, which shows that neither the failure nor the finished fetch
    // was kept for later callers.
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    EXPECT_EQ(listRequests(), 2u);
}

TEST_F(TrafficMaskTest, AFetchThatEndsAfterItsRepositoryWentAnswersItsCallersAndKeepsNothing) {
    scriptList(Json::array({{{"status", 200}, {"json", kListA}, {"hold", "list"}}}));
    auto masks = repository();
    Started<Masks> caller(masks->getMasks());
    waitForListRequests(1);
    // A weak pointer can tell whether the repository still exists without keeping it alive itself.
    const std::weak_ptr<TrafficMaskRepositoryImpl> watched = masks;
    // Drops the test's own reference while the answer is held, so anything still owning the
    // repository would have to be the running fetch.
    masks.reset();
    // The fetch under way did not keep the repository.
    EXPECT_TRUE(watched.expired());
    ASSERT_EQ(server.release("list"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return caller.done(); }, 20s));
    // The caller still gets its list, because the fetch does not need the repository to finish.
    EXPECT_EQ(*caller.outcome->value, kMasksA);
    // The update message belongs to storing the list, and there was no repository left to store it
    // in.
    EXPECT_FALSE(logHas("INFO", "SNI", "Список масок обновлён: 2"));
}

TEST_F(TrafficMaskTest, SelectionAnswersMapToSelectionsAndFailures) {
    struct Row {
        const char* what;
        Json answer;
        // Compared in each row, so an empty value also asserts that no selection came back.
        std::optional<UserTrafficMask> selection;
        std::optional<FailureKind> failure;
        // Set for rows that must give a ServerFailure carrying this HTTP status; the other kinds
        // are checked by kind alone.
        std::optional<int> status;
        // Null means that the row makes no check on the log, not that the log must be empty.
        const char* logLevel;
        const char* logText;
    };
    // Statuses 404, 406 and 401 have failure kinds of their own, while 403 and 503 become a server
    // failure with the status kept. A 200 whose body has a key but neither "sni" nor "auto" is a
    // server failure with status 200, whereas a null key with "auto" true is a valid selection.
    const std::vector<Row> rows = {
        {"readable", answer(200, {{"key", 3}, {"sni", "c.example"}, {"auto", false}}),
         UserTrafficMask(3, "c.example", false), std::nullopt, std::nullopt, nullptr, nullptr},
        {"automatic", answer(200, {{"key", nullptr}, {"auto", true}}), UserTrafficMask(std::nullopt, std::nullopt, true),
         std::nullopt, std::nullopt, nullptr, nullptr},
        {"unreadable 200", answer(200, {{"key", 3}}), std::nullopt, FailureKind::server, 200, "ERROR",
         "чтение выбора маски: 200, но тело не разобралось: {\"key\":3}"},
        {"unknown token", answer(404, {{"detail", "no such token"}}), std::nullopt, FailureKind::subscriptionToken,
         std::nullopt, "WARN", "чтение выбора маски: [404] {\"detail\":\"no such token\"}"},
        {"mask gone", answer(406), std::nullopt, FailureKind::maskNotAllowed, std::nullopt, "WARN",
         "чтение выбора маски: [406] {}"},
        {"bad secret", answer(401), std::nullopt, FailureKind::auth, std::nullopt, "WARN", "чтение выбора маски: [401]"},
        {"refused", answer(403), std::nullopt, FailureKind::server, 403, "WARN", "чтение выбора маски: [403]"},
        {"server error", answer(503), std::nullopt, FailureKind::server, 503, "WARN", "чтение выбора маски: [503]"},
    };
    auto masks = repository();
    for (const Row& row : rows) {
        server.script(Json::array({route("GET", "/api/user_sni", Json::array({row.answer}))}));
        // Begins a new section per row, since several rows log under the same level and tag.
        startLogSection();
        const auto [selection, failure] = runTask(masks->getSelection("sub-tok-1"));
        EXPECT_EQ(selection, row.selection) << row.what;
        EXPECT_EQ(failure ? std::optional(failure->kind()) : std::nullopt, row.failure) << row.what;
        if (row.status) {
            ASSERT_TRUE(failure && failure->as<ServerFailure>()) << row.what;
            EXPECT_EQ(failure->as<ServerFailure>()->statusCode(), row.status) << row.what;
            EXPECT_EQ(failure->message(), "Ошибка сервера") << row.what;
        }
        if (row.logLevel) {
            EXPECT_TRUE(logHas(row.logLevel, "SNI", row.logText)) << row.what << "\n" << logText();
        }
    }
    // The last row's script is still in place and repeats its final answer, so this call meets the
    // 503 again.
    EXPECT_EQ(runTask(masks->getSelection("sub-tok-1")).second->message(), "Ошибка сервера");
    const Json requests = server.requestsTo("/api/user_sni");
    ASSERT_FALSE(requests.empty());
    // The empty default turns a missing header into a failed comparison instead of an exception.
    for (const auto& request : requests) EXPECT_EQ(request["headers"].value("x-sub-token", ""), "sub-tok-1");

    // Copies the working configuration and moves just the admin base to a closed port, so the
    // failure can come from the connection and not from other settings.
    BackendConfig offline = server.config();
    offline.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    TrafficMaskRepositoryImpl unreachable(std::make_shared<ApiClient>(offline));
    const auto [selection, failure] = runTask(unreachable.getSelection("sub-tok-1"), 30s);
    EXPECT_FALSE(selection.has_value());
    ASSERT_TRUE(isFailure<NetworkFailure>(failure));
    EXPECT_EQ(failure->message(), "Нет связи с сервером");
}

TEST_F(TrafficMaskTest, SelectingSendsTheKeyOrNullAndKeepsTheTokenOutOfTheLog) {
    // The third scripted answer repeats this token in its body, as a server might, so the log
    // would show it if bodies were written unchanged.
    const std::string token = "sub-tok-echo";
    server.script(Json::array({route("POST", "/api/user_sni",
                                     Json::array({answer(200, {{"key", 7}, {"sni", "g.example"}, {"auto", false}}),
                                                  answer(200, {{"key", nullptr}, {"auto", true}}),
                                                  answer(404, {{"detail", "token " + token + " unknown"}}),
                                                  answer(406)}))}));
    auto masks = repository();
    EXPECT_EQ(runTask(masks->selectMask(7, token)).first, UserTrafficMask(7, "g.example", false));
    EXPECT_EQ(runTask(masks->selectMask(std::nullopt, token)).first, UserTrafficMask(std::nullopt, std::nullopt, true));
    // The third answer, a 404, becomes a token failure; the fourth, a 406, becomes the failure for
    // a mask that is gone.
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(runTask(masks->selectMask(7, token)).second));
    const auto gone = runTask(masks->selectMask(9, token)).second;
    ASSERT_TRUE(isFailure<MaskNotAllowedFailure>(gone));
    EXPECT_EQ(gone->message(), "Маска больше не доступна");

    const Json requests = server.requestsTo("/api/user_sni");
    ASSERT_EQ(requests.size(), 4u);
    // Choosing automatic mode must send an explicit null; leaving the key out would make a
    // different body.
    EXPECT_EQ(requests[0]["body"], "{\"key\":7}");
    EXPECT_EQ(requests[1]["body"], "{\"key\":null}");
    // The logged body keeps its wording but has a placeholder where the server repeated the token.
    EXPECT_TRUE(logHas("WARN", "SNI", "выбор маски key=7: [404] {\"detail\":\"token <token> unknown\"}"));
    EXPECT_TRUE(logHas("WARN", "SNI", "выбор маски key=9: [406]"));
    // Searches the whole text, so the token must not appear in lines the checks above do not name
    // either.
    EXPECT_EQ(logText().find(token), std::string::npos) << logText();
}

}  // namespace
}  // namespace tovra::test
