// Traffic masks against the stand-in backend: the cached list on virtual
// time, the selection requests and the per-subscription holders.
#include "backend_test_support.h"
#include "standin_process.h"

#include "async/shared_outcome.h"
#include "core/config/app_config_test_access.h"
#include "core/errors/failure_exception.h"
#include "core/errors/failures.h"
#include "data/repositories/traffic_mask_repository_impl.h"
#include "domain/entities/traffic_mask_unavailable.h"
#include "presentation/providers/traffic_mask_providers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tovra::test {
namespace {

using Masks = std::vector<TrafficMask>;
using std::chrono::steady_clock;

const Json kListA = Json::array({{{"key", 1}, {"sni", "a.example"}, {"name", "A"}},
                                 {{"sni", "dropped.example"}},
                                 {{"key", 2}, {"sni", "b.example"}},
                                 "not an item"});
const Masks kMasksA = {TrafficMask(1, "a.example", "A"), TrafficMask(2, "b.example", std::nullopt)};
const Json kListB = Json::array({{{"key", 3}, {"sni", "c.example"}}});
const Masks kMasksB = {TrafficMask(3, "c.example", std::nullopt)};

// Time that moves only when the test says so.
struct VirtualClock {
    steady_clock::time_point now{};
    TrafficMaskRepositoryImpl::Clock clock() {
        return [this] { return now; };
    }
};

// Retry waits that end only when the test releases them.
struct VirtualWaits {
    std::vector<std::chrono::milliseconds> asked;
    std::deque<std::shared_ptr<tovra::detail::FutureOutcome<int>>> pending;

    MaskRetryWait wait() {
        return [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            asked.push_back(duration);
            auto gate = std::make_shared<tovra::detail::FutureOutcome<int>>();
            pending.push_back(gate);
            co_await tovra::detail::awaitOutcome(gate);
        };
    }
    void releaseNext() {
        auto gate = pending.front();
        pending.pop_front();
        gate->value = 0;
        gate->done = true;
        gate->resumeWaiters();
    }
    void releaseAll() {
        while (!pending.empty()) releaseNext();
    }
};

// A task started now and driven by the test's event loop.
template <typename T>
struct Started {
    std::shared_ptr<test::detail::TaskOutcome<T>> outcome = std::make_shared<test::detail::TaskOutcome<T>>();
    QCoro::Task<void> task;
    explicit Started(QCoro::Task<T> work) : task(test::detail::settle(std::move(work), outcome)) {}
    bool done() const { return outcome->done; }
};

class TrafficMaskTest : public ::testing::Test {
protected:
    TrafficMaskTest() : api(std::make_shared<ApiClient>(server.config())) { startLogSection(); }

    std::shared_ptr<TrafficMaskRepositoryImpl> repository() {
        return std::make_shared<TrafficMaskRepositoryImpl>(api, time.clock());
    }
    void scriptList(Json answers) { server.script(Json::array({route("GET", "/api/allowed_sni", std::move(answers))})); }
    std::size_t listRequests() { return server.requestsTo("/api/allowed_sni").size(); }
    void waitForListRequests(std::size_t count) {
        ASSERT_TRUE(runLoopUntil([&] { return listRequests() >= count; }, 20s));
    }

    EnvironmentScope production{AppEnvironment::production};
    StandinProcess server;
    std::shared_ptr<ApiClient> api;
    VirtualClock time;
};

TEST_F(TrafficMaskTest, ListIsFreshForItsLifetimeInEachEnvironment) {
    struct Row {
        AppEnvironment environment;
        std::chrono::seconds lifetime;
    };
    for (const Row& row : {Row{AppEnvironment::production, 900s}, Row{AppEnvironment::development, 30s}}) {
        EnvironmentScope scope(row.environment);
        server.reset();
        scriptList(Json::array({answer(200, kListA), answer(200, kListB)}));
        auto masks = repository();
        EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
        time.now += row.lifetime - 1s;
        EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
        EXPECT_EQ(listRequests(), 1u);
        time.now += 1s;
        EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
        EXPECT_EQ(listRequests(), 2u);
        EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
        EXPECT_EQ(listRequests(), 2u);
    }
    EXPECT_TRUE(logHas("INFO", "SNI", "Список масок обновлён: 2"));
    EXPECT_TRUE(logHas("INFO", "SNI", "Список масок обновлён: 1"));
}

TEST_F(TrafficMaskTest, FailedFetchGivesTheOldListWithItsAgeOrNothingWithoutOne) {
    scriptList(Json::array({answer(500), answer(200, kListA), answer(500), answer(200, kListB)}));
    auto masks = repository();
    EXPECT_THROW(runTask(masks->getMasks()), TrafficMaskUnavailable);
    // Nothing was cached: the next call asks again.
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    time.now += 900s;
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    EXPECT_TRUE(logHas("WARN", "SNI", "Список масок не обновился, отдаём прежний (2)"));
    EXPECT_EQ(listRequests(), 3u);
    // The old list kept its age, so the next call fetches again at once.
    EXPECT_EQ(runTask(masks->getMasks()), kMasksB);
    EXPECT_EQ(listRequests(), 4u);
}

TEST_F(TrafficMaskTest, CallersDuringOneFetchShareItAndAStaleListIsNotHandedOut) {
    scriptList(Json::array({answer(200, kListA), {{"status", 200}, {"json", kListB}, {"hold", "list"}}}));
    auto masks = repository();
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    time.now += 900s;
    Started<Masks> first(masks->getMasks());
    Started<Masks> second(masks->getMasks());
    waitForListRequests(2);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    ASSERT_EQ(server.release("list"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return first.done() && second.done(); }, 20s));
    EXPECT_EQ(*first.outcome->value, kMasksB);
    EXPECT_EQ(*second.outcome->value, kMasksB);
    EXPECT_EQ(listRequests(), 2u);
}

TEST_F(TrafficMaskTest, AFailedSharedFetchFailsEveryCallerAndIsNotKept) {
    scriptList(Json::array({{{"status", 503}, {"hold", "list"}}, answer(200, kListA)}));
    auto masks = repository();
    Started<Masks> first(masks->getMasks());
    Started<Masks> second(masks->getMasks());
    waitForListRequests(1);
    ASSERT_EQ(server.release("list"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return first.done() && second.done(); }, 20s));
    for (const auto* started : {&first, &second}) {
        ASSERT_TRUE(started->outcome->error);
        EXPECT_THROW(std::rethrow_exception(started->outcome->error), TrafficMaskUnavailable);
    }
    EXPECT_EQ(listRequests(), 1u);
    EXPECT_EQ(runTask(masks->getMasks()), kMasksA);
    EXPECT_EQ(listRequests(), 2u);
}

TEST_F(TrafficMaskTest, SelectionAnswersMapToSelectionsAndFailures) {
    struct Row {
        const char* what;
        Json answer;
        std::optional<UserTrafficMask> selection;
        std::optional<FailureKind> failure;
        std::optional<int> status;
        const char* logLevel;
        const char* logText;
    };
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
    EXPECT_EQ(runTask(masks->getSelection("sub-tok-1")).second->message(), "Ошибка сервера");
    const Json requests = server.requestsTo("/api/user_sni");
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(request["headers"].value("x-sub-token", ""), "sub-tok-1");

    BackendConfig offline = server.config();
    offline.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    TrafficMaskRepositoryImpl unreachable(std::make_shared<ApiClient>(offline));
    const auto [selection, failure] = runTask(unreachable.getSelection("sub-tok-1"), 30s);
    EXPECT_FALSE(selection.has_value());
    ASSERT_TRUE(isFailure<NetworkFailure>(failure));
    EXPECT_EQ(failure->message(), "Нет связи с сервером");
}

TEST_F(TrafficMaskTest, SelectingSendsTheKeyOrNullAndKeepsTheTokenOutOfTheLog) {
    const std::string token = "sub-tok-echo";
    server.script(Json::array({route("POST", "/api/user_sni",
                                     Json::array({answer(200, {{"key", 7}, {"sni", "g.example"}, {"auto", false}}),
                                                  answer(200, {{"key", nullptr}, {"auto", true}}),
                                                  answer(404, {{"detail", "token " + token + " unknown"}}),
                                                  answer(406)}))}));
    auto masks = repository();
    EXPECT_EQ(runTask(masks->selectMask(7, token)).first, UserTrafficMask(7, "g.example", false));
    EXPECT_EQ(runTask(masks->selectMask(std::nullopt, token)).first, UserTrafficMask(std::nullopt, std::nullopt, true));
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(runTask(masks->selectMask(7, token)).second));
    const auto gone = runTask(masks->selectMask(9, token)).second;
    ASSERT_TRUE(isFailure<MaskNotAllowedFailure>(gone));
    EXPECT_EQ(gone->message(), "Маска больше не доступна");

    const Json requests = server.requestsTo("/api/user_sni");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["body"], "{\"key\":7}");
    EXPECT_EQ(requests[1]["body"], "{\"key\":null}");
    EXPECT_TRUE(logHas("WARN", "SNI", "выбор маски key=7: [404] {\"detail\":\"token <token> unknown\"}"));
    EXPECT_TRUE(logHas("WARN", "SNI", "выбор маски key=9: [406]"));
    EXPECT_EQ(logText().find(token), std::string::npos) << logText();
}

// The holders, built by a container over the stand-in.
class UserTrafficMaskTest : public TrafficMaskTest {
protected:
    UserTrafficMaskTest()
        : container({apiClientProvider.overrideWithValue(api),
                     trafficMaskRepositoryProvider.overrideWith(
                         [this](Ref&) -> std::shared_ptr<TrafficMaskRepository> { return repository(); }),
                     maskRetryWaitProvider.overrideWithValue(waits.wait()),
                     maskKeyRefreshProvider.overrideWithValue([this](VpnKey key) -> QCoro::Task<void> {
                         refreshed.push_back(key.id());
                         co_return;
                     })}) {}
    ~UserTrafficMaskTest() override { waits.releaseAll(); }

    void scriptSelection(Json answers) {
        server.script(Json::array({route("GET", "/api/user_sni", std::move(answers))}));
    }
    std::size_t selectionRequests() { return server.requestsTo("/api/user_sni").size(); }
    AsyncValue<UserTrafficMask> state(const std::string& token) { return container.read(userTrafficMaskProvider(token)); }
    bool settled(const std::string& token) { return !state(token).isLoading(); }
    FailurePtr failure(const std::string& token) { return FailureException::failureOf(state(token).error()); }
    void waitUntil(const std::function<bool()>& done) { ASSERT_TRUE(runLoopUntil(done, 20s)); }

    static VpnKey subscriptionKey(std::string id, const std::string& token) {
        VpnKey::Fields fields;
        fields.id = std::move(id);
        fields.subscriptionLink = "https://sub.example/sub/" + token;
        return VpnKey(fields);
    }

    VirtualWaits waits;
    std::vector<std::string> refreshed;
    ProviderContainer container;
};

TEST_F(UserTrafficMaskTest, ServerErrorsAreRetriedAfterTwoTenAndThirtySecondsThenEndInTheError) {
    scriptSelection(Json::array({answer(503)}));
    (void)state("tok");
    for (std::size_t retry = 0; retry < 3; ++retry) {
        waitUntil([&] { return waits.pending.size() == 1; });
        EXPECT_EQ(selectionRequests(), retry + 1);
        EXPECT_TRUE(state("tok").isLoading());
        waits.releaseNext();
    }
    waitUntil([&] { return settled("tok"); });
    EXPECT_EQ(waits.asked, (std::vector<std::chrono::milliseconds>{2s, 10s, 30s}));
    EXPECT_EQ(selectionRequests(), 4u);
    const FailurePtr last = failure("tok");
    ASSERT_TRUE(last && last->as<ServerFailure>());
    EXPECT_EQ(last->as<ServerFailure>()->statusCode(), 503);
    EXPECT_TRUE(logHas("INFO", "SNI", "user_sni не ответил (ServerFailure), повтор через 2 с"));
    EXPECT_TRUE(logHas("INFO", "SNI", "user_sni не ответил (ServerFailure), повтор через 10 с"));
    EXPECT_TRUE(logHas("INFO", "SNI", "user_sni не ответил (ServerFailure), повтор через 30 с"));
    EXPECT_TRUE(refreshed.empty());
}

TEST_F(UserTrafficMaskTest, NoAnswerIsRetriedAsWell) {
    BackendConfig offline = server.config();
    offline.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    auto unreachable = std::make_shared<ApiClient>(offline);
    ProviderContainer isolated({trafficMaskRepositoryProvider.overrideWith([&](Ref&) -> std::shared_ptr<TrafficMaskRepository> {
                                    return std::make_shared<TrafficMaskRepositoryImpl>(unreachable);
                                }),
                                maskRetryWaitProvider.overrideWithValue(waits.wait())});
    (void)isolated.read(userTrafficMaskProvider("tok"));
    for (int retry = 0; retry < 3; ++retry) {
        waitUntil([&] { return waits.pending.size() == 1; });
        waits.releaseNext();
    }
    waitUntil([&] { return !isolated.read(userTrafficMaskProvider("tok")).isLoading(); });
    EXPECT_EQ(waits.asked, (std::vector<std::chrono::milliseconds>{2s, 10s, 30s}));
    EXPECT_TRUE(isFailure<NetworkFailure>(
        FailureException::failureOf(isolated.read(userTrafficMaskProvider("tok")).error())));
    EXPECT_EQ(logCount("INFO", "SNI", "user_sni не ответил (NetworkFailure), повтор через"), 3);
}

TEST_F(UserTrafficMaskTest, OnlyNoAnswerAndServerSideErrorsAreRetried) {
    struct Row {
        const char* what;
        Json answers;
        std::size_t requests;
        std::optional<FailureKind> failure;
    };
    const std::vector<Row> rows = {
        {"500 then an answer", Json::array({answer(500), answer(200, {{"key", 1}, {"auto", false}})}), 2, std::nullopt},
        {"403 at once", Json::array({answer(403)}), 1, FailureKind::server},
        {"401 at once", Json::array({answer(401)}), 1, FailureKind::auth},
        {"406 at once", Json::array({answer(406)}), 1, FailureKind::maskNotAllowed},
        {"unreadable 200 at once", Json::array({answer(200, Json::array())}), 1, FailureKind::server},
    };
    int index = 0;
    for (const Row& row : rows) {
        server.reset();
        scriptSelection(row.answers);
        const std::string token = "tok-" + std::to_string(index++);
        (void)state(token);
        waitUntil([&] { return settled(token) || !waits.pending.empty(); });
        waits.releaseAll();
        waitUntil([&] { return settled(token); });
        EXPECT_EQ(selectionRequests(), row.requests) << row.what;
        const FailurePtr got = failure(token);
        EXPECT_EQ(got ? std::optional(got->kind()) : std::nullopt, row.failure) << row.what;
        if (!row.failure) {
            ASSERT_TRUE(state(token).hasValue()) << row.what;
            EXPECT_EQ(state(token).value(), UserTrafficMask(1, std::nullopt, false)) << row.what;
        }
    }
}

TEST_F(UserTrafficMaskTest, UnknownTokenRefreshesItsKeyOncePerHolder) {
    container.notifier(maskKeysProvider)
        .setState({subscriptionKey("other", "tok-other"), subscriptionKey("key-a", "tok-404"),
                   subscriptionKey("key-b", "tok-404")});
    scriptSelection(Json::array({answer(404)}));
    auto& holder = container.notifier(userTrafficMaskProvider("tok-404"));
    waitUntil([&] { return settled("tok-404"); });
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(failure("tok-404")));
    EXPECT_EQ(refreshed, (std::vector<std::string>{"key-a"}));
    EXPECT_TRUE(logHas("INFO", "SNI", "Токен подписки устарел, обновляем ключ key-a"));

    // Built again on the same holder: the 404 comes again, no second refresh.
    container.invalidate(userTrafficMaskProvider("tok-404"));
    EXPECT_TRUE(state("tok-404").isLoading());
    waitUntil([&] { return settled("tok-404"); });
    EXPECT_EQ(selectionRequests(), 2u);
    EXPECT_EQ(&container.notifier(userTrafficMaskProvider("tok-404")), &holder);
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(failure("tok-404")));
    EXPECT_EQ(refreshed.size(), 1u);
    EXPECT_TRUE(waits.asked.empty());

    // A token no stored key carries: nothing to refresh.
    (void)state("tok-unknown");
    waitUntil([&] { return settled("tok-unknown"); });
    EXPECT_EQ(refreshed.size(), 1u);
}

TEST_F(UserTrafficMaskTest, ApplyReplacesTheValueAndEndsARunningBuild) {
    scriptSelection(Json::array({answer(502), answer(200, {{"key", 1}, {"auto", false}})}));
    auto& holder = container.notifier(userTrafficMaskProvider("tok"));
    waitUntil([&] { return waits.pending.size() == 1; });
    holder.apply(UserTrafficMask(5, "picked.example", false));
    EXPECT_EQ(state("tok").value(), UserTrafficMask(5, "picked.example", false));
    // The build resumes within the release, sees it was replaced and stops.
    waits.releaseNext();
    EXPECT_EQ(state("tok").value(), UserTrafficMask(5, "picked.example", false));
    EXPECT_EQ(selectionRequests(), 1u);

    // Invalidating a watched holder reads the backend's choice again at once,
    // on the same holder, and tells the watcher.
    std::vector<bool> loading;
    auto watching = container.listen(userTrafficMaskProvider("tok"),
                                     [&](const auto*, const auto& next) { loading.push_back(next.isLoading()); });
    container.invalidate(userTrafficMaskProvider("tok"));
    EXPECT_EQ(loading, std::vector<bool>{true});
    waitUntil([&] { return settled("tok"); });
    EXPECT_EQ(state("tok").value(), UserTrafficMask(1, std::nullopt, false));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_EQ(&container.notifier(userTrafficMaskProvider("tok")), &holder);
    EXPECT_EQ(selectionRequests(), 2u);
}

TEST_F(UserTrafficMaskTest, WarmupLoadsTheSelectionOfEverySubscriptionKey) {
    scriptSelection(Json::array({answer(200, {{"key", 2}, {"auto", false}})}));
    VpnKey plain;
    container.notifier(maskKeysProvider).setState({subscriptionKey("a", "tok-a"), plain, subscriptionKey("b", "tok-b")});
    auto warmup = container.listen(trafficMaskWarmupProvider, [](auto*, auto&) {});
    waitUntil([&] { return settled("tok-a") && settled("tok-b"); });
    EXPECT_EQ(state("tok-a").value(), UserTrafficMask(2, std::nullopt, false));

    container.notifier(maskKeysProvider)
        .setState({subscriptionKey("a", "tok-a"), subscriptionKey("b", "tok-b"), subscriptionKey("c", "tok-c")});
    EXPECT_TRUE(container.exists(userTrafficMaskProvider("tok-c")));
    waitUntil([&] { return settled("tok-c"); });
    std::vector<std::string> tokens;
    for (const auto& request : server.requestsTo("/api/user_sni"))
        tokens.push_back(request["headers"].value("x-sub-token", ""));
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<std::string>{"tok-a", "tok-b", "tok-c"}));
}

TEST_F(UserTrafficMaskTest, MaskListEntryFollowsTheCacheAndDomainsAreFetchedOnce) {
    server.script(Json::array({route("GET", "/api/allowed_sni", Json::array({answer(200, kListA), answer(200, kListB)})),
                               route("POST", "/api//get_allowed_domain/",
                                     Json::array({answer(200, {{"domains", {"one.example", "two.example"}}})}))}));
    EXPECT_EQ(runTask(container.future(trafficMasksProvider)), kMasksA);
    container.invalidate(trafficMasksProvider);
    EXPECT_EQ(runTask(container.future(trafficMasksProvider)), kMasksA);
    EXPECT_EQ(listRequests(), 1u);
    time.now += 900s;
    container.invalidate(trafficMasksProvider);
    EXPECT_EQ(runTask(container.future(trafficMasksProvider)), kMasksB);
    EXPECT_EQ(listRequests(), 2u);

    const std::vector<std::string> domains = {"one.example", "two.example"};
    EXPECT_EQ(runTask(container.future(allowedDomainsProvider)), domains);
    EXPECT_EQ(runTask(container.future(allowedDomainsProvider)), domains);
    EXPECT_EQ(server.requestsTo("/api//get_allowed_domain/").size(), 1u);
}

}  // namespace
}  // namespace tovra::test
