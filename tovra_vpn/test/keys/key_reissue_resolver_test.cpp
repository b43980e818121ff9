#include "keys_fixture.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovra {

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kToken = std::string(kTokenMark) + "reissue";
const char* kKeysPath = "/api/tv/keys";

// An account whose first session check throws, then asks the real one.
class ThrowingOnceAccount final : public TvAccountRepository {
public:
    explicit ThrowingOnceAccount(std::shared_ptr<TvAccountRepository> real) : _real(std::move(real)) {}
    QCoro::Task<bool> hasSession() override {
        if (!_thrown) {
            // The flag is set before the throw, so the next call reaches the real account. As this
            // method is no coroutine, the exception leaves the call itself and not a later
            // co_await.
            _thrown = true;
            throw std::runtime_error("session check broke");
        }
        return _real->hasSession();
    }
    QCoro::Task<TvKeysResult> fetchKeys(std::string lang) override { return _real->fetchKeys(std::move(lang)); }
    QCoro::Task<void> clearSession() override { return _real->clearSession(); }

private:
    std::shared_ptr<TvAccountRepository> _real;
    bool _thrown = false;
};

class KeyReissueResolverTest : public KeysFixture, public ::testing::Test {
protected:
    KeyReissueResolver& resolver() { return *container().read(keyReissueResolverProvider); }
    KeyResult resolve(const VpnKey& key) { return runTask(resolver().resolve(key), 30s); }
    std::optional<KeyReissueAlert> alert() { return container().read(keyReissueAlertProvider); }
    // A stored key of the account, marked reissued.
    VpnKey reissuedKey(const std::string& type = "basic") {
        // The link's fragment gives the key the title "Server 1", which the log checks below look
        // for. Going through the repository instead of the holder lets the mark be stored before
        // the holder loads.
        const auto key = *runTask(repository->addKey(vlessLink(1), type)).first;
        const auto marked = key.withReissuedAt(DateTime::now());
        runTask(repository->updateKey(marked));
        return marked;
    }
    // The answers are for the keys request. The address that accountKeys hands out is scripted
    // too, because the successor's link is behind it: one body holding link number 20.
    void scriptAccount(Json answers) {
        server.script(Json::array({route("POST", kKeysPath, std::move(answers)),
                                   subscriptionRoute("/sub/new", {bodyAnswer(body({vlessLink(20)}))})}));
    }
    Json accountKeys() {
        // Both translations carry the same name, so the expected title does not depend on the
        // language asked for, and it differs from the link's own "Server 20".
        return answer(200, {{"keys", Json::array({{{"key", url("/sub/new")},
                                                   {"key_type", "basic"},
                                                   {"translations", Json::array({{{"lang", "ru"}, {"name", "Новый"}}, {{"lang", "en"}, {"name", "Новый"}}})}}})}});
    }
};

TEST_F(KeyReissueResolverTest, AKeyThatIsNotReissuedIsAnsweredAsItIs) {
    const auto key = *runTask(repository->addKey(vlessLink(1))).first;
    waitLoaded();
    const auto [answer, failure] = resolve(key);
    EXPECT_EQ(answer, key);
    EXPECT_FALSE(failure);
    // A key without the mark must come back without the account being asked at all.
    EXPECT_TRUE(server.requestsTo(kKeysPath).empty());
    EXPECT_FALSE(alert());
}

TEST_F(KeyReissueResolverTest, ASignedInAccountReplacesTheKeyOnceForTwoCalls) {
    scriptAccount(Json::array({accountKeys()}));
    // The token under the repository's own key is what makes the account count as signed in.
    runTask(store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
    const auto old = reissuedKey();
    waitLoaded();
    // Two callers at nearly the same moment: one request, one successor.
    bool firstDone = false, secondDone = false;
    KeyResult first, second;
    // The lambda is kept in a named variable because its coroutine reaches the captures through
    // the closure object, which must outlive every suspension.
    auto run = [&](KeyResult& out, bool& done) -> QCoro::Task<void> {
        out = co_await resolver().resolve(old);
        done = true;
    };
    // A QCoro task starts running when it is called, so both calls are under way before the event
    // loop turns and the second finds the first unfinished.
    auto a = run(first, firstDone);
    auto b = run(second, secondDone);
    ASSERT_TRUE(runLoopUntil([&] { return firstDone && secondDone; }, 30s));
    ASSERT_TRUE(first.first);
    EXPECT_FALSE(first.second);
    EXPECT_EQ(first.first->title(), "Новый");
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(server.requestsTo(kKeysPath).size(), 1u);
    // The list holds the successor alone: the old key was replaced, not joined by a new one.
    EXPECT_EQ(state().keys, std::vector<VpnKey>{*first.first});
    EXPECT_EQ(resolver().successorOf(old.id()), first.first);
    EXPECT_TRUE(logHas("INFO", "Reissue", "Ключ \"Server 1\" перевыпущен → заменён на \"Новый\""));
    EXPECT_FALSE(alert());
}

TEST_F(KeyReissueResolverTest, AResolutionStillWaitingWhenItsResolverGoesTouchesNothingMore) {
    Json held = accountKeys();
    // The server keeps this answer back until release is called with the same name, which leaves
    // the resolver waiting for as long as the test needs.
    held["hold"] = "keys";
    scriptAccount(Json::array({held}));
    runTask(store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
    const auto old = reissuedKey();
    waitLoaded();
    // A resolver of the test's own can be destroyed while the container lives on, so the key list
    // and the alert can still be read afterwards.
    auto own = std::make_unique<KeyReissueResolver>(container());
    bool done = false;
    KeyResult result;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await own->resolve(old);
        done = true;
    };
    auto running = run();
    // Waiting until the server has seen the request makes sure the resolver is destroyed during
    // the fetch and not at some earlier step.
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo(kKeysPath).size() == 1u; }, 20s));
    own.reset();
    // One held answer is let go. The coroutine now continues without its resolver and must still
    // finish, with a failure in place of a key.
    ASSERT_EQ(server.release("keys"), 1);
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 30s));
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, KeyReissuedFailure::instance());
    // The account's keys were not applied and no alert was raised.
    ASSERT_EQ(state().keys.size(), 1u);
    EXPECT_EQ(state().keys[0].id(), old.id());
    EXPECT_FALSE(alert());
}

TEST_F(KeyReissueResolverTest, FailuresRaiseTheAlert) {
    struct Row {
        const char* name;
        bool signedIn;
        Json answer;
        FailureKind failure;
        const char* log;
    };
    const std::vector<Row> rows = {
        {"not signed in", false, answer(200), FailureKind::keyReissued, "перевыпущен, входа нет → ждём новую ссылку"},
        {"token refused", true, answer(401, {{"detail", {{"error", "invalid_token"}}}}), FailureKind::tvSessionInvalid,
         "Перевыпуск \"Server 1\": /tv/keys → TV-токен недействителен"},
        {"no subscription", true, answer(404, {{"detail", {{"error", "no_vless_config"}}}}),
         FailureKind::subscriptionExpired, "Перевыпуск \"Server 1\": /tv/keys → Подписка не активна"},
        {"no keys", true, answer(200, {{"keys", Json::array()}}), FailureKind::keyReissued, nullptr},
        {"other failure", true, answer(500), FailureKind::keyReissued, nullptr},
    };
    for (const auto& row : rows) {
        // A fixture for each row gives it a fresh server, store and alert, so the alert raised by
        // one row cannot satisfy the next.
        KeysFixture f;
        f.server.script(Json::array({route("POST", kKeysPath, Json::array({row.answer}))}));
        if (row.signedIn) runTask(f.store->setString(TvAccountRepositoryImpl::kTokenKey, kToken));
        const auto key = *runTask(f.repository->addKey(vlessLink(1), std::string("basic"))).first;
        runTask(f.repository->updateKey(key.withReissuedAt(DateTime::now())));
        f.waitLoaded();
        const auto [successor, failure] = runTask(f.container().read(keyReissueResolverProvider)->resolve(key), 30s);
        EXPECT_FALSE(successor) << row.name;
        ASSERT_TRUE(failure) << row.name;
        EXPECT_EQ(failure->kind(), row.failure) << row.name;
        const auto raised = f.container().read(keyReissueAlertProvider);
        ASSERT_TRUE(raised) << row.name;
        EXPECT_EQ(raised->keyId, key.id()) << row.name;
        // The alert has to carry the same failure the caller received, along with the id of the
        // old key.
        EXPECT_EQ(raised->failure, failure) << row.name;
        if (row.log) {
            // Being signed out is logged as INFO, a refusal by the account as WARN. Rows with a
            // null text skip the log check.
            EXPECT_TRUE(logHas(row.signedIn ? "WARN" : "INFO", "Reissue", row.log)) << row.name;
        }
        EXPECT_EQ(f.state().keys.size(), 1u) << row.name;
    }
}

TEST_F(KeyReissueResolverTest, SuccessorChains) {
    std::vector<VpnKey> listed;
    for (int i = 0; i < 3; ++i) listed.push_back(*runTask(repository->addKey(vlessLink(30 + i))).first);
    waitLoaded();
    // The map is shared with the resolver, so entries added after its construction are seen by
    // successorOf.
    const auto successors = std::make_shared<KeySuccessors>();
    KeyReissueResolver r(container(), successors);
    const auto remember = [&](const std::string& from, const std::string& to) { (*successors)[from] = to; };
    const std::string c = listed[0].id();
    // A to B to C, with B gone and C listed.
    remember("A", "B");
    remember("B", c);
    EXPECT_EQ(r.successorOf("A"), listed[0]);
    // K0 to K1 ... to K9: K8 is eight steps away, K9 nine.
    for (int i = 0; i < 9; ++i) remember("K" + std::to_string(i), "K" + std::to_string(i + 1));
    // K7 now points at a listed key, which puts it eight steps from K0: seven to reach K7 and one
    // more. That is still within reach.
    remember("K7", listed[1].id());
    EXPECT_EQ(r.successorOf("K0"), listed[1]);
    remember("K7", "K8");
    remember("K8", "K9");
    remember("K9", listed[2].id());
    // With the listed key behind K9, K0 needs ten steps and K1 nine, and both get nothing. K2
    // needs eight and gets the key, so eight is the limit.
    EXPECT_FALSE(r.successorOf("K0"));
    EXPECT_FALSE(r.successorOf("K1"));
    EXPECT_EQ(r.successorOf("K2"), listed[2]);
    // A chain that comes back names nobody, even a listed key on its way round.
    remember(listed[1].id(), "L1");
    remember("L1", listed[1].id());
    EXPECT_FALSE(r.successorOf(listed[1].id()));
    remember("M1", "M2");
    remember("M2", "M1");
    EXPECT_FALSE(r.successorOf("M1"));
    EXPECT_FALSE(r.successorOf("nobody"));
}

TEST_F(KeyReissueResolverTest, AResolutionThatThrowsDoesNotStopTheNext) {
    // The override has to be added before waitLoaded, because the container takes its overrides
    // when it is first used.
    extraOverrides.push_back(tvAccountRepositoryProvider.overrideWith([this](Ref&) -> std::shared_ptr<TvAccountRepository> {
        return std::make_shared<ThrowingOnceAccount>(std::make_shared<TvAccountRepositoryImpl>(store));
    }));
    const auto key = reissuedKey();
    waitLoaded();
    bool firstDone = false, secondDone = false;
    bool threw = false;
    KeyResult second;
    auto first = [&]() -> QCoro::Task<void> {
        try {
            co_await resolver().resolve(key);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        firstDone = true;
    };
    auto next = [&]() -> QCoro::Task<void> {
        second = co_await resolver().resolve(key);
        secondDone = true;
    };
    auto a = first();
    // The second call starts without waiting for the first to fail, so the exception must neither
    // block it nor reach it.
    auto b = next();
    ASSERT_TRUE(runLoopUntil([&] { return firstDone && secondDone; }, 30s));
    EXPECT_TRUE(threw);
    // No token was stored, so the second call gets as far as the real session check and ends as
    // signed out.
    EXPECT_EQ(second.second, KeyReissuedFailure::instance());
    EXPECT_TRUE(logHas("INFO", "Reissue", "входа нет"));
}

}  // namespace
}  // namespace test
}  // namespace tovra
