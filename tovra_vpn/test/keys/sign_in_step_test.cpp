/*
 * Runs the step that turns an account token into stored keys, and the deep-link sign-in built on
 * it, against a scripted local server, a real store and a manual clock. The path goes one way: a
 * link's code is exchanged for a token, the token is written to the store, the account's keys are
 * requested with it, and the keys are added through the keys holder. Tests check the ends of that
 * path, namely the result, the stored values, the requests the server saw and the log. Routes must
 * be scripted before the call that uses them.
 */
#include "keys_fixture.h"

#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_provider.h"
#include "tovra_vpn/presentation/providers/keys/tv_token_apply.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"

#include "tovra_vpn/testing/blocked_folder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;
using Kind = EmailAuthError::Kind;

const std::string kToken = std::string(kTokenMark) + "signin";
const char* kKeysPath = "/api/tv/keys";
const char* kVerifyPath = "/api/tv/auth/verify-deeplink-code";

// The nested braces matter: a list of name-value pairs becomes a JSON object, so translations must
// be wrapped in Json::array to stay a list holding one object.
Json accountKey(const std::string& link, const std::string& type, const std::string& name) {
    return {{"key", link}, {"key_type", type}, {"translations", Json::array({{{"lang", "en"}, {"name", name}}})}};
}
Json keysAnswer(Json keys) { return answer(200, {{"keys", std::move(keys)}}); }

// Calls the step directly, with no holder in between, so a test sees the plain result. Both the
// repository and the store come from the fixture and are shared with its keys holder.
class SignInStepTest : public KeysFixture, public ::testing::Test {
protected:
    // The language is fixed to "en", the same as the one translation accountKey() writes, so that
    // the title can be compared with the given name. The tag is the log tag the step writes under.
    ApplyTvTokenResult apply(bool hadKeys = true, const std::string& tag = "EmailAuth") {
        return runTask(applyTvToken(hadKeys, "en", tag, keys(), *repository, *store, kToken), 30s);
    }
    // Reads the store rather than the result, so it shows what was really written; it is empty
    // when no token was saved.
    std::optional<std::string> storedToken() { return runTask(store->getString(TvAccountRepositoryImpl::kTokenKey)); }
};

TEST_F(SignInStepTest, CountsAddedDuplicatesAndRefusedKeys) {
    // Four keys for three outcomes. "Fine" is downloaded and added. "Fine again" has the same path
    // on another of the service's subscription hosts, so it is a duplicate. "Broken" gets a 500
    // and fails. "Plain" is a direct link that needs no download. That gives 2 added, 1 duplicate
    // and 1 failed.
    server.script(Json::array(
        {subscriptionRoute("/sub/fine", {bodyAnswer(body({vlessLink(1)}))}),
         subscriptionRoute("/sub/broken", {bodyAnswer("", 500)}),
         route("POST", kKeysPath,
               Json::array({keysAnswer(Json::array({accountKey(url("/sub/fine"), "basic", "Fine"),
                                                    accountKey(url("/sub/fine", "127.0.0.2"), "basic", "Fine again"),
                                                    accountKey(url("/sub/broken"), "pro", "Broken"),
                                                    accountKey(vlessLink(4), "", "Plain")}))}))}));
    waitLoaded();
    const auto result = apply(true, "TgAuth");
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(result.hadKeys);
    EXPECT_EQ(storedToken(), kToken);
    // The keys keep the order of the answer, with the two that were not added left out, so index 1
    // is "Plain". Its empty key type is stored as an empty string.
    ASSERT_EQ(state().keys.size(), 2u);
    EXPECT_EQ(state().keys[0].title(), "Fine");
    EXPECT_EQ(state().keys[0].accountKeyType(), "basic");
    EXPECT_EQ(state().keys[1].accountKeyType(), "");
    EXPECT_TRUE(logHas("WARN", "TgAuth", "ключ \"Fine again\" пропущен как дубликат"));
    EXPECT_TRUE(logHas("WARN", "TgAuth", "ключ \"Broken\" НЕ добавлен"));
    EXPECT_TRUE(logHas("INFO", "TgAuth", "итог добавления: 4 пришло, 2 добавлено, 1 дубликатов, 1 не добавилось"));
    // The request carried the account token.
    EXPECT_EQ(server.requestsTo(kKeysPath)[0]["headers"]["x-tv-token"], kToken);

    // Everything stored already: only duplicates.
    server.script(Json::array({route("POST", kKeysPath, Json::array({keysAnswer(Json::array(
                                                            {accountKey(url("/sub/fine"), "basic", "Fine")}))}))}));
    // The first argument comes back as hadKeys on success: false here although two keys are
    // stored, so the step does not work it out from the list.
    const auto again = apply(false);
    EXPECT_EQ(again.duplicates, 1);
    EXPECT_EQ(again.added + again.failed, 0);
    EXPECT_FALSE(again.hadKeys);
}

// Names come from the backend: each line about a key stays one line.
TEST_F(SignInStepTest, KeyNamesAreLoggedEscaped) {
    // Starts with a real line break followed by text shaped like a log line, then an escape
    // character that would colour a terminal. In the expected form the line break is the two
    // characters \n and the escape is the four characters \x1b.
    const std::string forged = "\n2026-01-01T00:00:00.000 [ERROR] [TgAuth] forged \x1b[31m";
    const std::string escaped = "\\n2026-01-01T00:00:00.000 [ERROR] [TgAuth] forged \\x1b[31m";
    server.script(Json::array(
        {subscriptionRoute("/sub/fine", {bodyAnswer(body({vlessLink(1)}))}),
         subscriptionRoute("/sub/broken", {bodyAnswer("", 500)}),
         route("POST", kKeysPath,
               Json::array({keysAnswer(Json::array({accountKey(url("/sub/fine"), "basic", "Fine"),
                                                    accountKey(url("/sub/fine", "127.0.0.2"), "basic", "Twin" + forged),
                                                    accountKey(url("/sub/broken"), "pro", "Broken" + forged)}))}))}));
    waitLoaded();
    const auto result = apply(true, "TgAuth");
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(logHas("WARN", "TgAuth", "ключ \"Twin" + escaped + "\" пропущен как дубликат")) << logText();
    EXPECT_TRUE(logHas("WARN", "TgAuth", "ключ \"Broken" + escaped + "\" НЕ добавлен")) << logText();
    // Had the line break been written raw, the rest of the name would stand on its own line and
    // count as an ERROR entry.
    EXPECT_EQ(logCount("ERROR", "TgAuth", "forged"), 0) << logText();
}

TEST_F(SignInStepTest, AnAccountWithoutKeys) {
    server.script(Json::array({route("POST", kKeysPath, Json::array({keysAnswer(Json::array())}))}));
    waitLoaded();
    // An empty key list is a success: no error, all counts at zero, hadKeys passed through, and
    // the summary line is still logged.
    const auto result = apply(true);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.added + result.duplicates + result.failed, 0);
    EXPECT_TRUE(result.hadKeys);
    EXPECT_TRUE(logHas("INFO", "EmailAuth", "итог добавления: 0 пришло, 0 добавлено, 0 дубликатов, 0 не добавилось"));
}

// A token the disk refuses fails the step as any sign-in error does: no key
// is fetched or added, and every caller shows the error.
TEST_F(SignInStepTest, ATokenTheDiskRefusesFailsTheStep) {
    server.script(Json::array({route("POST", kKeysPath,
                                     Json::array({keysAnswer(Json::array({accountKey(vlessLink(4), "", "Plain")}))}))}));
    waitLoaded();
    {
        // Blocks the folder that holds the store's file until the inner scope ends. The checks
        // after the scope read the store once the folder is usable again.
        BlockedFolder blocked(QFileInfo(store->real().filePath()).path());
        ASSERT_TRUE(blocked.ok());
        const auto result = apply(true);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind(), Kind::somethingWentWrong);
        EXPECT_EQ(result.added + result.duplicates + result.failed, 0);
        // On an error hadKeys is false even though true was passed in, so callers must look at the
        // error before they use the other fields.
        EXPECT_FALSE(result.hadKeys);
    }
    EXPECT_FALSE(storedToken());
    // No request means the token is written before the keys are asked for, and a failed write
    // stops the step there.
    EXPECT_TRUE(server.requestsTo(kKeysPath).empty());
    EXPECT_TRUE(state().keys.empty());
    EXPECT_TRUE(logHas("ERROR", "EmailAuth", "токен аккаунта не сохранён: хранилище не записалось"));
}

// The token is already saved when the fetch fails, so it stays for a later attempt. Compare the
// test above, where the write itself fails and nothing is kept.
TEST_F(SignInStepTest, AFailedFetchKeepsTheTokenAndMapsTheError) {
    waitLoaded();
    struct Row {
        const char* name;
        Json answer;
        Kind error;
    };
    // One row for each error kind this fetch is expected to give: the 401 and 404 rows carry the
    // backend's error code in the body, the bare 500 falls to the general kind, and a dropped
    // connection counts as a network error.
    const std::vector<Row> rows = {
        {"refused token", answer(401, {{"detail", {{"error", "invalid_token"}}}}), Kind::authRetry},
        {"inactive subscription", answer(404, {{"detail", {{"error", "no_vless_config"}}}}), Kind::noSubscription},
        {"other status", answer(500), Kind::somethingWentWrong},
        {"transport", Json{{"drop", true}}, Kind::network},
    };
    for (const auto& row : rows) {
        // Without this the token left by the previous row would satisfy the storedToken() check
        // below, whether or not this row wrote it.
        runTask(store->remove(TvAccountRepositoryImpl::kTokenKey));
        server.script(Json::array({route("POST", kKeysPath, Json::array({row.answer}))}));
        startLogSection();
        const auto result = apply(true);
        ASSERT_TRUE(result.error) << row.name;
        EXPECT_EQ(result.error->kind(), row.error) << row.name;
        EXPECT_EQ(result.added + result.duplicates + result.failed, 0) << row.name;
        EXPECT_FALSE(result.hadKeys) << row.name;
        EXPECT_EQ(storedToken(), kToken) << row.name;
        // The empty text matches any message, so this says that no INFO line, the summary
        // included, was logged under the tag since startLogSection().
        EXPECT_EQ(logCount("INFO", "EmailAuth", ""), 0) << row.name;
    }
}

// Adds the deep-link holder on top of the step. Its state carries busy, an error, a result, the
// code kept for a retry and the already-signed-in notice.
class DeeplinkAuthTest : public SignInStepTest {
protected:
    DeeplinkAuthTest() {
        // Gives the holder the fixture's manual clock, so its retry waits pass when a test calls
        // clock->advance() and not in real time.
        extraOverrides.push_back(deeplinkAuthProvider.overrideWith(
            [this](Ref& ref) { return DeeplinkAuthNotifier::create(ref.container(), clock); }));
    }
    DeeplinkAuthNotifier& deeplink() { return container().notifier(deeplinkAuthProvider); }
    DeeplinkAuthState auth() { return container().read(deeplinkAuthProvider); }
    // Blocks until the call ends. Tests that must move the clock during a sign-in start
    // handleCode() from their own coroutine instead, since nothing advances the clock while this
    // waits.
    void handle(const std::string& code) { runTask(deeplink().handleCode(code), 30s); }
    // Only the answers to the code exchange vary between tests. The rest is fixed so that a
    // successful sign-in adds one key. When there are more requests than answers the last answer
    // is served again, which the test with six codes relies on.
    void scriptSignIn(Json verifyAnswers) {
        server.script(Json::array(
            {route("POST", kVerifyPath, std::move(verifyAnswers)),
             subscriptionRoute("/sub/acct", {bodyAnswer(body({vlessLink(1)}))}),
             route("POST", kKeysPath, Json::array({keysAnswer(Json::array({accountKey(url("/sub/acct"), "basic", "Acct")}))}))}));
    }
    // A list that was never written reads as empty, so tests can compare vectors without
    // unwrapping an optional.
    std::vector<std::string> handledCodes() {
        return runTask(store->getStringList(DeeplinkAuthNotifier::kHandledCodesKey)).value_or(std::vector<std::string>{});
    }
};

TEST_F(DeeplinkAuthTest, TransportFailuresAreRetriedAfterOneAndThreeSeconds) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    // The keys holder's two refresh timers are pending; a third is a wait.
    const auto waiting = [&] { return clock->pending() > 2; };
    // Two drops use up the first try and the first retry. The second retry, after waits of 1 s and
    // 3 s, gets through.
    server.dropConnections(2);
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must outlive the running task.
    auto run = [&]() -> QCoro::Task<void> {
        co_await deeplink().handleCode("code-1");
        done = true;
    };
    auto running = run();
    ASSERT_TRUE(runLoopUntil(waiting, 20s));
    EXPECT_TRUE(auth().busy);
    // One millisecond short of the first wait. Running the loop briefly gives a wake-up that came
    // too early the time to show.
    clock->advance(999ms);
    runLoopFor(50ms);
    EXPECT_TRUE(waiting());
    clock->advance(1ms);
    // Waits for the first timer to go before looking for the next one; otherwise the first could
    // be taken for the second.
    ASSERT_TRUE(runLoopUntil([&] { return !waiting(); }, 20s));
    ASSERT_TRUE(runLoopUntil(waiting, 20s));
    clock->advance(2999ms);
    runLoopFor(50ms);
    EXPECT_TRUE(waiting());
    // The dropped connections never became requests on the server's list, so the count is still
    // zero here and one at the end.
    EXPECT_TRUE(server.requestsTo(kVerifyPath).empty());
    clock->advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 30s));
    EXPECT_EQ(server.requestsTo(kVerifyPath).size(), 1u);
    const auto state = auth();
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.error);
    ASSERT_TRUE(state.result);
    EXPECT_EQ(state.result->added, 1);
    EXPECT_EQ(handledCodes(), std::vector<std::string>{"code-1"});
    EXPECT_EQ(storedToken(), kToken);
}

// The backend answers 410, which ends the sign-in without a retry. The same holder then gets the
// code again and must answer from what it knows, so the request count stays at one through all
// three calls.
TEST_F(DeeplinkAuthTest, AFinalFailureAndTheSameLinkAgain) {
    scriptSignIn(Json::array({answer(410, {{"detail", "expired"}})}));
    waitLoaded();
    handle("old-code");
    auto state = auth();
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::linkExpired);
    EXPECT_FALSE(state.code);  // no retry button
    EXPECT_TRUE(logHas("WARN", "DeeplinkAuth", "вход по ссылке не прошёл: expired"));
    // Clears the shown error, so that the next check sees an error set by the repeated call and
    // not the old one.
    deeplink().consume();
    EXPECT_FALSE(auth().error);
    // The same code again: no request, link expired (no token yet).
    handle("old-code");
    EXPECT_EQ(auth().error->kind(), Kind::linkExpired);
    EXPECT_EQ(server.requestsTo(kVerifyPath).size(), 1u);
    // With a token and keys it is the already-signed-in notice.
    runTask(store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
    addKey(vlessLink(5));
    handle("old-code");
    EXPECT_TRUE(auth().alreadySignedIn);
    EXPECT_FALSE(auth().error);
    EXPECT_EQ(server.requestsTo(kVerifyPath).size(), 1u);
}

TEST_F(DeeplinkAuthTest, ErrorsByKind) {
    waitLoaded();
    struct Row {
        Json answer;
        Kind error;
        std::optional<int> retryAfter;
    };
    // The same status can mean something else here than in the key fetch: a bare 401 is the
    // generic kind, not authRetry. The wait of 30 seconds is read from retry_after in the detail
    // object.
    const std::vector<Row> rows = {
        {answer(404), Kind::linkExpired, std::nullopt},
        {answer(401), Kind::generic, std::nullopt},
        {answer(429, {{"detail", {{"retry_after", 30}}}}), Kind::rateLimit, 30},
        {answer(500), Kind::somethingWentWrong, std::nullopt},
    };
    int n = 0;
    for (const auto& row : rows) {
        server.script(Json::array({route("POST", kVerifyPath, Json::array({row.answer}))}));
        // Each row needs a new code, because a holder does not exchange a code twice.
        handle("code-" + std::to_string(++n));
        const auto state = auth();
        ASSERT_TRUE(state.error) << n;
        EXPECT_EQ(state.error->kind(), row.error) << n;
        if (row.error == Kind::rateLimit) {
            EXPECT_EQ(state.error->retryAfter(), row.retryAfter);
            // The answer carried no scope, so the error must report none.
            EXPECT_FALSE(state.error->scope());
        }
    }
    // Failed exchanges are not written to the stored list, not even for the 404 that shows as an
    // expired link.
    EXPECT_TRUE(handledCodes().empty());
}

TEST_F(DeeplinkAuthTest, RetryAfterATransportFailureSendsTheKeptCode) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    // Three drops fail the first try and both retries, so handleCode() ends in a network error
    // instead of a result.
    server.dropConnections(3);
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await deeplink().handleCode("flaky");
        done = true;
    };
    auto running = run();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runLoopUntil([&] { return clock->pending() > 2; }, 20s));
        // Long enough for either wait: it passes the 1 s one in the first round and the 3 s one in
        // the second.
        clock->advance(3s);
    }
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 20s));
    auto state = auth();
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::network);
    // The code is kept in the state so that retry() can send it without the link being opened
    // again. It has not been stored as used, since no exchange took place, and it is cleared from
    // the state after the success below.
    EXPECT_EQ(state.code, "flaky");
    EXPECT_TRUE(logHas("WARN", "DeeplinkAuth", "вход по ссылке не прошёл: network"));
    EXPECT_TRUE(handledCodes().empty());
    runTask(deeplink().retry(), 30s);
    state = auth();
    ASSERT_TRUE(state.result);
    EXPECT_FALSE(state.code);
    EXPECT_EQ(server.requestsTo(kVerifyPath).size(), 1u);
    EXPECT_EQ(handledCodes(), std::vector<std::string>{"flaky"});
}

TEST_F(DeeplinkAuthTest, OverlappingCallsWithOneCodeExchangeItOnce) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    int done = 0;
    auto run = [&]() -> QCoro::Task<void> {
        co_await deeplink().handleCode("twice");
        ++done;
    };
    // The first call waits for the list of used codes when the second comes.
    store->holdNextRead(DeeplinkAuthNotifier::kHandledCodesKey);
    // A QCoro task runs as soon as it is called, up to its first real wait, so the first call is
    // already under way when the second begins.
    auto first = run();
    auto second = run();
    // The one call that has ended must be the second, as the first is still held at its read. So a
    // code has to be claimed before that read, or both calls would go on to exchange it.
    ASSERT_TRUE(runLoopUntil([&] { return done == 1; }, 30s));
    store->releaseRead();
    ASSERT_TRUE(runLoopUntil([&] { return done == 2; }, 30s));
    ASSERT_TRUE(runLoopUntil([&] { return !auth().busy; }, 30s));
    EXPECT_EQ(server.requestsTo(kVerifyPath).size(), 1u);
    EXPECT_EQ(server.requestsTo(kKeysPath).size(), 1u);
    EXPECT_EQ(state().keys.size(), 1u);
}

TEST_F(DeeplinkAuthTest, AHolderThatGoesWhileItsCodeWaitsDoesNothingMore) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await deeplink().handleCode("late");
        done = true;
    };
    // The call waits for the list of used codes when its holder goes.
    store->holdNextRead(DeeplinkAuthNotifier::kHandledCodesKey);
    // A weak pointer, so that the test does not itself keep the holder alive.
    const std::weak_ptr<DeeplinkAuthNotifier> watched = container().sharedNotifier(deeplinkAuthProvider);
    auto running = run();
    container().invalidate(deeplinkAuthProvider);
    // The suspended call must not own the holder either. When the read is released the coroutine
    // still runs to its end, but it has to notice the holder is gone and leave without a request
    // or a write.
    EXPECT_TRUE(watched.expired());
    store->releaseRead();
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 30s));
    EXPECT_TRUE(server.requestsTo(kVerifyPath).empty());
    EXPECT_TRUE(handledCodes().empty());
    // Reading the state builds a new holder, which must start idle.
    EXPECT_FALSE(auth().busy);
}

TEST_F(DeeplinkAuthTest, TheLastFiveCodesAreRemembered) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    for (int i = 1; i <= 6; ++i) {
        handle("c" + std::to_string(i));
        ASSERT_TRUE(auth().result) << i;
        deeplink().consume();
    }
    // Six codes went in and five are kept: the oldest, c1, drops off the front.
    EXPECT_EQ(handledCodes(), (std::vector<std::string>{"c2", "c3", "c4", "c5", "c6"}));
    runTask(store->setStringList(DeeplinkAuthNotifier::kHandledCodesKey, {"c3", "c4"}));
    // Remembered again: moved to the end, not repeated. (A new holder, as
    // after a restart, exchanges c1 anew.)
    KeysFixture restarted;
    // The second fixture has its own server, store and clock, so the override has to be added to
    // it again, with its own clock.
    restarted.extraOverrides.push_back(deeplinkAuthProvider.overrideWith(
        [&](Ref& ref) { return DeeplinkAuthNotifier::create(ref.container(), restarted.clock); }));
    restarted.server.script(Json::array({route("POST", kVerifyPath, Json::array({answer(200, {{"token", kToken}})})),
                                         route("POST", kKeysPath, Json::array({keysAnswer(Json::array())}))}));
    runTask(restarted.store->setStringList(DeeplinkAuthNotifier::kHandledCodesKey, {"c3", "c4"}));
    // c1 is not in the seeded list, so it is exchanged and added at the end: c3, c4, c1.
    runTask(restarted.container().notifier(deeplinkAuthProvider).handleCode("c1"), 30s);
    EXPECT_EQ(restarted.server.requestsTo(kVerifyPath).size(), 1u);
    // c3 is in the list, so there is no second request, and it keeps its place at the front.
    runTask(restarted.container().notifier(deeplinkAuthProvider).handleCode("c3"), 30s);
    EXPECT_EQ(restarted.server.requestsTo(kVerifyPath).size(), 1u);
    EXPECT_EQ(runTask(restarted.store->getStringList(DeeplinkAuthNotifier::kHandledCodesKey)),
              (std::vector<std::string>{"c3", "c4", "c1"}));
}

// A disk that refuses the remembered codes still ends the sign-in: the
// holder is not left busy, and the token the disk refuses too is the error.
TEST_F(DeeplinkAuthTest, ADiskThatRefusesTheRememberedCodeEndsTheSignInWithItsError) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    waitLoaded();
    {
        // Covers both writes of the sign-in, the used code and the token. The failed code is just
        // a warning and the sign-in goes on; the failed token is what ends it.
        BlockedFolder blocked(QFileInfo(store->real().filePath()).path());
        ASSERT_TRUE(blocked.ok());
        handle("code-1");
    }
    const auto state = auth();
    EXPECT_FALSE(state.busy);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::somethingWentWrong);
    EXPECT_FALSE(storedToken());
    EXPECT_TRUE(handledCodes().empty());
    EXPECT_TRUE(logHas("WARN", "DeeplinkAuth", "код ссылки не запомнен: хранилище не записалось"));
}

TEST_F(DeeplinkAuthTest, ConsumeAndRetryKeys) {
    waitLoaded();
    const auto idle = deeplink().statePtr();
    deeplink().consume();
    // Comparing pointers shows that consume() on an idle holder publishes no new state, so
    // watchers are not told about nothing.
    EXPECT_EQ(deeplink().statePtr(), idle);
    // No token is stored yet, so there is nothing to fetch keys with and the state shows an
    // expired link.
    runTask(deeplink().retryKeys());
    EXPECT_EQ(auth().error->kind(), Kind::linkExpired);
    deeplink().consume();
    EXPECT_FALSE(auth().error);
    server.script(Json::array({route("POST", kKeysPath, Json::array({keysAnswer(Json::array())}))}));
    runTask(store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
    // With a token in the store the keys are fetched directly; no exchange route is scripted, as
    // none is needed.
    runTask(deeplink().retryKeys(), 30s);
    ASSERT_TRUE(auth().result);
    EXPECT_FALSE(auth().result->hadKeys);
}

TEST_F(DeeplinkAuthTest, ASignInFetchesTheTrafficAgain) {
    scriptSignIn(Json::array({answer(200, {{"token", kToken}})}));
    // A second script() call adds to the first: the sign-in routes stay in place.
    server.script(Json::array({route("POST", "/api/tv/traffic",
                                     Json::array({answer(200, {{"traffic_types", Json::array({{{"used_gb", 1}}})}})}))}));
    runTask(store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
    waitLoaded();
    // Keeps the traffic entry watched, so the sign-in makes it load again without the test reading
    // it.
    auto watching = container().listen(tvTrafficProvider, [](const auto*, const auto&) {});
    runTask(container().future(tvTrafficProvider), 20s);
    EXPECT_EQ(server.requestsTo("/api/tv/traffic").size(), 1u);
    handle("fresh");
    ASSERT_TRUE(auth().result);
    // The second fetch is not part of what handle() waits for, so the loop has to run until it
    // arrives.
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo("/api/tv/traffic").size() == 2; }, 20s));
}

}  // namespace
}  // namespace tovra::test
