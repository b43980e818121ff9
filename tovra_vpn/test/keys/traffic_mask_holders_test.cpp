// The traffic-mask holders in a container with the keys holder: selection
// reads with their retries on a manual clock, the key refresh on an unknown
// subscription token, the warm-up and the mask list entries.
#include "keys_fixture.h"

#include "tovra_vpn/core/errors/failure_exception.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Runs the holders against the scripted server with a clock of their own, separate from the
// fixture's, so that its pending timers are the retry waits alone.
class TrafficMaskHoldersTest : public KeysFixture, public ::testing::Test {
protected:
    TrafficMaskHoldersTest() {
        extraOverrides.push_back(trafficMaskClockProvider.overrideWithValue(maskClock));
        // Long limits, so that a slow machine neither fails a download nor
        // turns one read into several transient retries.
        BackendConfig patient = subscriptionConfig(server);
        patient.sharedTimeout = 60s;
        patient.requestBound = 60s;
        // Replaces the fixture's client and keys repository, so that key downloads get the long
        // limits too.
        api = std::make_shared<ApiClient>(patient);
        repository = std::make_shared<VpnKeysRepositoryImpl>(store, api, VpnKeysRepositoryImpl::Options{20s});
        // The settings are captured by value because the constructor has returned by the time the
        // container calls this. Watching the clock entry gives the repository the same manual
        // clock as the holders.
        extraOverrides.push_back(trafficMaskRepositoryProvider.overrideWith([patient](Ref& ref) -> std::shared_ptr<TrafficMaskRepository> {
            return std::make_shared<TrafficMaskRepositoryImpl>(std::make_shared<ApiClient>(patient),
                                                               ref.watch(trafficMaskClockProvider));
        }));
    }

    // The stand-in's routes: the selection answers and a subscription per token.
    void script(Json selection, const std::vector<std::string>& subscriptions = {}) {
        // The answers are served in turn and the last one repeats, so a single 503 answers a whole
        // series of retries.
        Json routes = Json::array({route("GET", "/api/user_sni", std::move(selection))});
        for (const auto& token : subscriptions)
            routes.push_back(subscriptionRoute("/sub/" + token, {bodyAnswer(body({vlessLink(1), vlessLink(2)}))}));
        server.script(routes);
    }
    std::size_t selectionRequests() { return server.requestsTo("/api/user_sni").size(); }
    std::size_t downloads(const std::string& token) { return server.requestsTo("/sub/" + token).size(); }
    // The first read for a token builds its holder and so starts the request. Tests that begin
    // with a check of isLoading() depend on this.
    AsyncValue<UserTrafficMask> mask(const std::string& token) { return container().read(userTrafficMaskProvider(token)); }
    bool settled(const std::string& token) { return !mask(token).isLoading(); }
    // Null when the value holds no failure, which the table test uses to tell a success.
    FailurePtr failure(const std::string& token) { return FailureException::failureOf(mask(token).error()); }
    // A failed ASSERT leaves this helper, not the test, so the checks after the call still run.
    void waitUntil(const std::function<bool()>& done) { ASSERT_TRUE(runLoopUntil(done, 20s)); }
    // Waits until the holder sleeps, then moves the clock past the wait,
    // checking that a millisecond less was not enough.
    void passRetryWait(std::chrono::milliseconds wait) {
        waitUntil([&] { return maskClock->pending() == 1; });
        // Taken before the clock moves, so that the request sent after the wake-up is counted as
        // new. For a wait of 2 s the clock goes 1999 ms, the timer must still be there, and 1 ms
        // more must bring exactly one request.
        const std::size_t before = selectionRequests();
        maskClock->advance(wait - 1ms);
        EXPECT_EQ(maskClock->pending(), 1u) << "woke before " << wait.count() << " ms";
        maskClock->advance(1ms);
        waitUntil([&] { return selectionRequests() == before + 1; });
    }

    // Initialised before the constructor body runs, which already hands it to the override.
    std::shared_ptr<ManualClock> maskClock = std::make_shared<ManualClock>();
};

TEST_F(TrafficMaskHoldersTest, ServerErrorsAreRetriedAfterTwoTenAndThirtySecondsThenEndInTheError) {
    script(Json::array({answer(503)}));
    EXPECT_TRUE(mask("tok").isLoading());
    waitUntil([&] { return selectionRequests() == 1; });
    // One first request and three retries make the four requests checked below. No timer is left
    // afterwards, so the third retry was the last.
    for (const auto wait : {2s, 10s, 30s}) {
        EXPECT_TRUE(mask("tok").isLoading());
        passRetryWait(wait);
    }
    waitUntil([&] { return settled("tok"); });
    EXPECT_EQ(selectionRequests(), 4u);
    EXPECT_EQ(maskClock->pending(), 0u);
    const FailurePtr last = failure("tok");
    ASSERT_TRUE(last && last->as<ServerFailure>());
    EXPECT_EQ(last->as<ServerFailure>()->statusCode(), 503);
    for (const char* seconds : {"2", "10", "30"})
        EXPECT_TRUE(logHas("INFO", "SNI", std::string("user_sni не ответил (ServerFailure), повтор через ") + seconds + " с"));
}

TEST_F(TrafficMaskHoldersTest, NoAnswerIsRetriedAsWell) {
    BackendConfig offline = subscriptionConfig(server);
    offline.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
    // Comes after the constructor's override of the same entry and takes its place; with the other
    // one the request would reach the test server and get an answer.
    extraOverrides.push_back(trafficMaskRepositoryProvider.overrideWith([offline](Ref& ref) -> std::shared_ptr<TrafficMaskRepository> {
        return std::make_shared<TrafficMaskRepositoryImpl>(std::make_shared<ApiClient>(offline),
                                                           ref.watch(trafficMaskClockProvider));
    }));
    EXPECT_TRUE(mask("tok").isLoading());
    for (const auto wait : {2s, 10s, 30s}) {
        // Counts timers instead of using passRetryWait(), because a refused connection leaves no
        // request on the server to wait for.
        waitUntil([&] { return maskClock->pending() == 1; });
        maskClock->advance(wait);
    }
    waitUntil([&] { return settled("tok"); });
    EXPECT_TRUE(isFailure<NetworkFailure>(failure("tok")));
    EXPECT_EQ(logCount("INFO", "SNI", "user_sni не ответил (NetworkFailure), повтор через"), 3);
}

TEST_F(TrafficMaskHoldersTest, OnlyNoAnswerAndServerSideErrorsAreRetried) {
    struct Row {
        const char* what;
        Json answers;
        std::size_t requests;
        std::optional<FailureKind> failure;
    };
    // Of these rows just the 500 leads to a second request. The 4xx answers and a 200 with the
    // wrong shape are final, as asking again would bring the same.
    const std::vector<Row> rows = {
        {"500 then an answer", Json::array({answer(500), answer(200, {{"key", 1}, {"auto", false}})}), 2, std::nullopt},
        {"403 at once", Json::array({answer(403)}), 1, FailureKind::server},
        {"401 at once", Json::array({answer(401)}), 1, FailureKind::auth},
        {"406 at once", Json::array({answer(406)}), 1, FailureKind::maskNotAllowed},
        {"unreadable 200 at once", Json::array({answer(200, Json::array())}), 1, FailureKind::server},
    };
    int index = 0;
    for (const Row& row : rows) {
        // Clears the requests of the previous row, so that the count below belongs to this one.
        server.reset();
        script(row.answers);
        // A new token means a new holder; the old one would still hold the previous row's result.
        const std::string token = "tok-" + std::to_string(index++);
        EXPECT_TRUE(mask(token).isLoading());
        // Stops at whichever comes first, the final state or a retry wait. In the second case 2 s
        // is the length of the first wait.
        waitUntil([&] { return settled(token) || maskClock->pending() > 0; });
        if (maskClock->pending() > 0) maskClock->advance(2s);
        waitUntil([&] { return settled(token); });
        EXPECT_EQ(selectionRequests(), row.requests) << row.what;
        const FailurePtr got = failure(token);
        EXPECT_EQ(got ? std::optional(got->kind()) : std::nullopt, row.failure) << row.what;
        if (!row.failure) {
            EXPECT_EQ(mask(token).value(), UserTrafficMask(1, std::nullopt, false)) << row.what;
        }
    }
}

TEST_F(TrafficMaskHoldersTest, UnknownTokenRefreshesItsKeyOncePerHolder) {
    script(Json::array({answer(404)}), {"tok-other", "tok-404"});
    ASSERT_TRUE(addKey(url("/sub/tok-other")));
    ASSERT_TRUE(addKey(url("/sub/tok-404")));
    // The key added last is at the back of the list, which is the one with the token that gets the
    // 404.
    const std::string keyId = state().keys.back().id();
    // Adding the key downloaded its subscription once, so a second download can only come from the
    // refresh.
    ASSERT_EQ(downloads("tok-404"), 1u);

    auto& holder = container().notifier(userTrafficMaskProvider("tok-404"));
    waitUntil([&] { return settled("tok-404"); });
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(failure("tok-404")));
    EXPECT_TRUE(logHas("INFO", "SNI", "Токен подписки устарел, обновляем ключ " + keyId));
    // The refresh downloads that key's subscription again, and only that.
    waitUntil([&] { return downloads("tok-404") >= 2; });
    EXPECT_EQ(downloads("tok-other"), 1u);

    // Built again on the same holder: the 404 comes again, no second refresh.
    container().invalidate(userTrafficMaskProvider("tok-404"));
    EXPECT_TRUE(mask("tok-404").isLoading());
    waitUntil([&] { return settled("tok-404"); });
    // Invalidating builds the value again but keeps the holder object. The mark that a refresh was
    // already done can therefore live in the holder and survive, which is what stops a loop of 404
    // and refresh.
    EXPECT_EQ(&container().notifier(userTrafficMaskProvider("tok-404")), &holder);
    // Two reads were logged but one refresh, so the missing second refresh is not due to a missing
    // second read.
    EXPECT_EQ(logCount("WARN", "SNI", "чтение выбора маски: [404]"), 2);
    EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(failure("tok-404")));
    EXPECT_EQ(logCount("INFO", "SNI", "Токен подписки устарел"), 1);

    // A token no stored key carries: nothing to refresh.
    EXPECT_TRUE(mask("tok-unknown").isLoading());
    waitUntil([&] { return settled("tok-unknown"); });
    EXPECT_EQ(logCount("INFO", "SNI", "Токен подписки устарел"), 1);
}

TEST_F(TrafficMaskHoldersTest, ApplyReplacesTheValueAndEndsARunningBuild) {
    script(Json::array({answer(502), answer(200, {{"key", 1}, {"auto", false}})}));
    auto& holder = container().notifier(userTrafficMaskProvider("tok"));
    // The 502 has put the build to sleep before its first retry, so apply() arrives while it is
    // still unfinished.
    waitUntil([&] { return maskClock->pending() == 1; });
    holder.apply(UserTrafficMask(5, "picked.example", false));
    EXPECT_EQ(mask("tok").value(), UserTrafficMask(5, "picked.example", false));
    // The build wakes (a queued call), sees it was replaced and stops; had it
    // gone on, its request would come before the one below.
    maskClock->advance(2s);
    // Lets the queued wake-up run now; without it the check below would pass before the old build
    // had its chance to overwrite the value.
    QCoreApplication::processEvents();
    EXPECT_EQ(mask("tok").value(), UserTrafficMask(5, "picked.example", false));

    // Invalidating a watched holder reads the backend's choice again at once,
    // on the same holder, and tells the watcher.
    std::vector<bool> loading;
    auto watching = container().listen(userTrafficMaskProvider("tok"),
                                       [&](const auto*, const auto& next) { loading.push_back(next.isLoading()); });
    container().invalidate(userTrafficMaskProvider("tok"));
    // Checked without running the loop: the watcher is told of the loading state inside
    // invalidate() itself.
    EXPECT_EQ(loading, std::vector<bool>{true});
    waitUntil([&] { return settled("tok"); });
    EXPECT_EQ(mask("tok").value(), UserTrafficMask(1, std::nullopt, false));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_EQ(&container().notifier(userTrafficMaskProvider("tok")), &holder);
    // The 502 and the read after invalidate(). A third request would mean that the replaced build
    // had gone on.
    EXPECT_EQ(selectionRequests(), 2u);
}

TEST_F(TrafficMaskHoldersTest, WarmupLoadsTheSelectionOfEverySubscriptionKey) {
    script(Json::array({answer(200, {{"key", 2}, {"auto", false}})}), {"tok-a", "tok-b", "tok-c"});
    ASSERT_TRUE(addKey(url("/sub/tok-a")));
    // A direct link has no subscription token, so no selection is read for it; the list of tokens
    // at the end shows that.
    ASSERT_TRUE(addKey(vlessLink(7)));
    ASSERT_TRUE(addKey(url("/sub/tok-b")));
    // Listening is enough to start the loading: the holders exist at once, before the loop has
    // run.
    auto warmup = container().listen(trafficMaskWarmupProvider, [](auto*, auto&) {});
    EXPECT_TRUE(container().exists(userTrafficMaskProvider("tok-a")));
    EXPECT_TRUE(container().exists(userTrafficMaskProvider("tok-b")));
    waitUntil([&] { return settled("tok-a") && settled("tok-b"); });
    EXPECT_EQ(mask("tok-a").value(), UserTrafficMask(2, std::nullopt, false));

    // A key added later gets its selection loaded too.
    ASSERT_TRUE(addKey(url("/sub/tok-c")));
    EXPECT_TRUE(container().exists(userTrafficMaskProvider("tok-c")));
    waitUntil([&] { return settled("tok-c"); });
    std::vector<std::string> tokens;
    for (const auto& request : server.requestsTo("/api/user_sni"))
        tokens.push_back(request["headers"].value("x-sub-token", ""));
    // The reads run side by side and may arrive in any order. After sorting, three entries show
    // one request for each subscription key and no repeat when tok-c was added.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<std::string>{"tok-a", "tok-b", "tok-c"}));
}

TEST_F(TrafficMaskHoldersTest, MaskListEntryFollowsTheCacheAndDomainsAreFetchedOnce) {
    const Json first = Json::array({{{"key", 1}, {"sni", "a.example"}}});
    const Json second = Json::array({{{"key", 2}, {"sni", "b.example"}}});
    // Two different lists are scripted so that the value itself tells which request it came from.
    // The double slash in the other path is part of the address the request uses and has to match.
    server.script(Json::array({route("GET", "/api/allowed_sni", Json::array({answer(200, first), answer(200, second)})),
                               route("POST", "/api//get_allowed_domain/",
                                     Json::array({answer(200, {{"domains", {"one.example", "two.example"}}})}))}));
    const std::vector<TrafficMask> firstMasks = {TrafficMask(1, "a.example", std::nullopt)};
    const std::vector<TrafficMask> secondMasks = {TrafficMask(2, "b.example", std::nullopt)};
    EXPECT_EQ(runTask(container().future(trafficMasksProvider), 20s), firstMasks);
    // Building the entry again is not enough for a new request: the cached list is still fresh, so
    // the first masks come back and the count stays at one.
    container().invalidate(trafficMasksProvider);
    EXPECT_EQ(runTask(container().future(trafficMasksProvider), 20s), firstMasks);
    EXPECT_EQ(server.requestsTo("/api/allowed_sni").size(), 1u);
    // After 900 s on the manual clock the cached list is too old, and the next build fetches the
    // second one.
    maskClock->advance(900s);
    container().invalidate(trafficMasksProvider);
    EXPECT_EQ(runTask(container().future(trafficMasksProvider), 20s), secondMasks);
    EXPECT_EQ(server.requestsTo("/api/allowed_sni").size(), 2u);

    const std::vector<std::string> domains = {"one.example", "two.example"};
    EXPECT_EQ(runTask(container().future(allowedDomainsProvider), 20s), domains);
    // Reads the finished value again, with no invalidation in between, so one request serves both
    // calls.
    EXPECT_EQ(runTask(container().future(allowedDomainsProvider), 20s), domains);
    EXPECT_EQ(server.requestsTo("/api//get_allowed_domain/").size(), 1u);
}

}  // namespace
}  // namespace tovra::test
