/*
 * GoogleTest cases that drive the key holder, reached through keys(), on a fixture with its own
 * store, scripted subscription server and hand-moved clock. A typical case writes keys through the
 * repository, lets waitLoaded() bring them into the holder, makes a change, and then compares
 * state(), what the screens see, with stored(), what the store holds. Measured pings travel apart
 * from the keys: they are published by serverPingsProvider and joined to a key with appliedTo().
 * Asynchronous work moves on only while the event loop runs, so cases wait with runTask or
 * runLoopUntil and stop the work midway with held reads or held answers.
 */
#include "keys_fixture.h"

#include "tovra_vpn/testing/environment_scope.h"
#include "tovra_vpn/core/errors/failures.h"
#include "parser/vless_parser.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/testing/blocked_folder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// KeysFixture does not itself derive from ::testing::Test, so a case can also create one as a
// plain local object when it needs a fresh store in a loop.
class VpnKeysNotifierTest : public KeysFixture, public ::testing::Test {};

// Builds a key by hand, so nothing has stored it and its id is unknown to the holder. The parse
// result is dereferenced unchecked, which relies on vlessLink giving a link that parses.
VpnKey linkKey(const std::string& id, int server) {
    return VpnKey(VpnKey::Fields{.id = id, .title = "Key " + id, .vlessStatics = {*VlessParser::parseUrl(vlessLink(server))}});
}

TEST_F(VpnKeysNotifierTest, LoadKeepsAStoredDefaultOnlyWhenItNamesAKey) {
    for (const bool known : {true, false}) {
        // Each round gets its own fixture, separate from the one the case inherits. With a shared
        // store the second round would find the first round's keys and default id.
        KeysFixture f;
        runTask(f.repository->addKey(vlessLink(1)));
        const auto second = runTask(f.repository->addKey(vlessLink(2))).first;
        // The default id is written straight to the store before the load, so the load is what has
        // to judge it. "gone" matches neither of the two keys.
        runTask(f.store->setString(VpnKeysNotifier::kDefaultKeyIdKey, known ? second->id() : "gone"));
        f.waitLoaded();
        const auto state = f.state();
        EXPECT_EQ(state.keys.size(), 2u);
        EXPECT_FALSE(state.failure);
        if (known) {
            EXPECT_EQ(state.defaultKeyId, second->id());
            EXPECT_EQ(state.defaultKey()->id(), second->id());
        } else {
            // With no default id in the state, defaultKey() falls back to the first key in the
            // list, so the two calls answer different questions.
            EXPECT_FALSE(state.defaultKeyId);
            EXPECT_EQ(state.defaultKey()->id(), state.keys[0].id());
            // The stored entry itself stays.
            EXPECT_EQ(runTask(f.store->getString(VpnKeysNotifier::kDefaultKeyIdKey)), "gone");
        }
    }
}

TEST_F(VpnKeysNotifierTest, AddPublishesTheKeyOrTheFailure) {
    waitLoaded();
    std::vector<bool> loading;
    auto sub = container().listen(vpnKeysProvider, [&](const VpnKeysState*, const VpnKeysState& s) {
        loading.push_back(s.isLoading);
    });
    // One add publishes exactly two states: loading, then the finished list. An extra or missing
    // publication would change the recorded {true, false}.
    EXPECT_TRUE(addKey(vlessLink(1), std::string("Mine"), std::string("basic")));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    ASSERT_EQ(state().keys.size(), 1u);
    EXPECT_EQ(state().keys[0].title(), "Mine");
    EXPECT_EQ(state().keys[0].accountKeyType(), "basic");
    // Adding the first key does not make it the default; the id stays unset until setDefaultKey is
    // called.
    EXPECT_FALSE(state().defaultKeyId);

    // The same link again is refused as a duplicate. The failure is kept in the state, and the
    // loading flag still has to come down.
    EXPECT_FALSE(addKey(vlessLink(1)));
    EXPECT_EQ(state().failure, DuplicateKeyFailure::instance());
    EXPECT_FALSE(state().isLoading);
    EXPECT_TRUE(logHas("WARN", "Keys", "addKey failed: Ключ уже добавлен"));
    // Any copy without a failure clears it.
    runTask(keys().setDefaultKey(state().keys[0].id()));
    EXPECT_FALSE(state().failure);
    EXPECT_EQ(runTask(store->getString(VpnKeysNotifier::kDefaultKeyIdKey)), state().keys[0].id());
}

TEST_F(VpnKeysNotifierTest, AKeyAddedDuringTheFirstLoadIsKept) {
    runTask(repository->addKey(vlessLink(1)));
    // The load has read the list and waits for the default key's id.
    store->holdNextRead(VpnKeysNotifier::kDefaultKeyIdKey);
    // The first use of the holder starts its load, so the read has to be set to hold before this
    // call.
    keys();
    ASSERT_TRUE(runLoopUntil([&] { return store->readHeld(); }));
    bool added = false;
    bool done = false;
    // The captures live in the lambda object and not in the coroutine, so the lambda must stay a
    // named variable until the coroutine has ended. A temporary would leave it with dangling
    // references.
    auto add = [&]() -> QCoro::Task<void> {
        added = co_await keys().addKey(vlessLink(2));
        done = true;
    };
    auto running = add();
    // The add's write is done before the load publishes what it read.
    ASSERT_TRUE(runLoopUntil([&] { return stored().size() == 2; }, 20s));
    // The load now goes on with a list of one key while the store has two. Publishing that list as
    // it is would lose the key just added.
    store->releaseRead();
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 20s));
    EXPECT_TRUE(added);
    EXPECT_FALSE(state().isLoading);
    ASSERT_EQ(state().keys.size(), 2u);
    EXPECT_EQ(state().keys, stored());
}

TEST_F(VpnKeysNotifierTest, AHolderThatGoesWhileItsLoadWaitsTouchesNothingMore) {
    runTask(repository->addKey(vlessLink(1)));
    // The load has read the list and waits for the default key's id.
    store->holdNextRead(VpnKeysNotifier::kDefaultKeyIdKey);
    // Only a weak pointer is kept, because a shared one in the test would itself keep the holder
    // alive. Asking for the holder also starts the load that is to be caught waiting.
    const std::weak_ptr<VpnKeysNotifier> watched = container().sharedNotifier(vpnKeysProvider);
    ASSERT_TRUE(runLoopUntil([&] { return store->readHeld(); }));
    // The holder must be gone at once, with its load still suspended. This shows that the waiting
    // load does not own the holder and has to cope with its absence when it resumes.
    container().invalidate(vpnKeysProvider);
    EXPECT_TRUE(watched.expired());
    // Counted while the load is suspended and still shares the store. A lower count afterwards is
    // the sign that the load has run to its end.
    const long withLoad = store.use_count();
    store->releaseRead();
    // The load lets go of the store once it has ended.
    ASSERT_TRUE(runLoopUntil([&] { return store.use_count() < withLoad; }));
    // A new holder loads the same list.
    waitLoaded();
    EXPECT_EQ(state().keys, stored());
}

TEST_F(VpnKeysNotifierTest, UpdatePingsHalvesDelaysInMemoryOnly) {
    // Three links joined by line breaks make one key with three servers, not three keys.
    runTask(repository->addKey(vlessLink(1) + "\n" + vlessLink(2) + "\n" + vlessLink(3)));
    waitLoaded();
    const auto key = state().keys[0];
    const int writes = store->writes(VpnKeysRepositoryImpl::kKeysKey);
    const auto& s = key.vlessStatics();
    // The key's servers as the screens see them: with the pings measured.
    const auto measured = [&] { return keys().pings(key.id()).appliedTo(state().keys[0]).vlessStatics(); };
    int rounds = 0;
    auto watching = container().listen(serverPingsProvider, [&](const ServerPingsState*, const ServerPingsState&) {
        ++rounds;
    });
    const auto keysBefore = keys().statePtr();
    // A ping is half the delay in whole numbers: 7 gives 3 and 1 gives 0. The last tag belongs to
    // none of the key's servers, so the third server stays without a ping.
    keys().updatePings(key.id(), {{s[0].tag(), 7}, {s[1].tag(), 1}, {"vless-out-0000000000000000", 10}});
    auto pinged = measured();
    EXPECT_EQ(pinged[0].ping(), 3);
    EXPECT_EQ(pinged[1].ping(), 0);
    EXPECT_FALSE(pinged[2].ping());
    // 99999999 is the ceiling and is not halved: 99999999 stays as it is, and 123456789 is cut
    // down to it where half would be 61728394. The second server is not in this round.
    keys().updatePings(key.id(), {{s[0].tag(), 99999999}, {s[2].tag(), 123456789}});
    pinged = measured();
    EXPECT_EQ(pinged[0].ping(), 99999999);
    EXPECT_EQ(pinged[2].ping(), 99999999);
    EXPECT_EQ(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
    // The rounds are published apart from the keys, which stay as they were.
    EXPECT_EQ(rounds, 2);
    // The pointers are compared, not the contents: a round of pings must not even publish an equal
    // copy of the key list, as listeners to the keys would be woken for nothing.
    EXPECT_EQ(keys().statePtr(), keysBefore);
    EXPECT_EQ(state().keys[0].vlessStatics().shared(), key.vlessStatics().shared());
    // A round that changes no ping publishes nothing.
    keys().updatePings(key.id(), {{s[0].tag(), 99999999}});
    EXPECT_EQ(rounds, 2);
    // An unknown key publishes nothing.
    const auto before = keys().statePtr();
    keys().updatePings("nobody", {{s[0].tag(), 4}});
    EXPECT_EQ(keys().statePtr(), before);
    EXPECT_EQ(rounds, 2);
    EXPECT_FALSE(keys().pings("nobody").find(s[0].tag()));
}

// A round made off the loop from the pings read before is taken only where
// they are still those: pings recorded meanwhile are never overwritten.
TEST_F(VpnKeysNotifierTest, ReplacePingsTakesARoundOnlyOverThePingsItWasMadeFrom) {
    runTask(repository->addKey(vlessLink(1) + "\n" + vlessLink(2)));
    waitLoaded();
    const auto key = state().keys[0];
    const auto& s = key.vlessStatics();
    int rounds = 0;
    auto watching = container().listen(serverPingsProvider, [&](const ServerPingsState*, const ServerPingsState&) {
        ++rounds;
    });
    // A snapshot of the pings before the round. replacePings compares it with the current ones to
    // tell whether the round is still up to date.
    const ServerPings before = keys().pings(key.id());
    // withDelays returns a new value and leaves the holder alone, which is why it can be computed
    // elsewhere and offered later. The delay 40 becomes a ping of 20.
    const ServerPings round = before.withDelays({{s[0].tag(), 40}});
    EXPECT_TRUE(keys().replacePings(key.id(), before, round));
    EXPECT_EQ(keys().pings(key.id()).find(s[0].tag()), 20);
    EXPECT_EQ(rounds, 1);

    // A second round made from the same (now outdated) pings is refused.
    const ServerPings late = before.withDelays({{s[1].tag(), 60}});
    EXPECT_FALSE(keys().replacePings(key.id(), before, late));
    EXPECT_EQ(keys().pings(key.id()).find(s[0].tag()), 20);
    EXPECT_FALSE(keys().pings(key.id()).find(s[1].tag()));
    EXPECT_EQ(rounds, 1);
    // The same pings again publish nothing; a key that is gone takes nothing.
    const ServerPings now = keys().pings(key.id());
    // True means that the round was not refused as outdated, not that something was published. A
    // caller that repeats its round on false would otherwise repeat it without end for a key that
    // is gone.
    EXPECT_TRUE(keys().replacePings(key.id(), now, now));
    EXPECT_TRUE(keys().replacePings("nobody", ServerPings(), round));
    EXPECT_FALSE(keys().pings("nobody").find(s[0].tag()));
    EXPECT_EQ(rounds, 1);
}

// What a save of the key stores carries the pings measured so far, as the
// key in memory did when the rounds were written into it; a deleted key's
// pings go with it.
TEST_F(VpnKeysNotifierTest, SavingAKeyStoresItsMeasuredPingsAndDeletingForgetsThem) {
    runTask(repository->addKey(vlessLink(1) + "\n" + vlessLink(2)));
    waitLoaded();
    const auto key = state().keys[0];
    const auto& s = key.vlessStatics();
    keys().updatePings(key.id(), {{s[0].tag(), 50}});
    // The key passed in was copied before the round and carries no ping. The 25 found in the store
    // below, half of 50, must therefore come from the pings the holder keeps.
    runTask(keys().updateKey(key.withCurrentVlessStatic(s[1])));
    const auto saved = stored();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].vlessStatics()[0].ping(), 25);
    EXPECT_FALSE(saved[0].vlessStatics()[1].ping());
    EXPECT_EQ(saved[0].currentVlessStatic(), s[1]);
    EXPECT_EQ(state().keys[0].vlessStatics()[0].ping(), 25);
    // Read back at the next start, the stored ping stands until a round.
    EXPECT_EQ(keys().pings(key.id()).pingOf(saved[0].vlessStatics()[0]), 25);

    runTask(keys().deleteKey(key.id()));
    EXPECT_TRUE(state().keys.empty());
    // If the pings outlived the key, they would gather for ids that no longer exist.
    EXPECT_TRUE(keys().pings(key.id()).empty());
}

TEST_F(VpnKeysNotifierTest, DeleteTellsTheConnectionFirstAndClearsOnlyItsOwnDefault) {
    // The dereference relies on the add having succeeded, as the first of the pair is empty on
    // failure. The key is copied here, before the temporary pair goes away.
    const auto a = *runTask(repository->addKey(vlessLink(1))).first;
    const auto b = *runTask(repository->addKey(vlessLink(2))).first;
    waitLoaded();
    runTask(keys().setDefaultKey(a.id()));
    // The deleted key is not the default one. The connection is told and the standalone config
    // removed all the same, but the default id must survive in both the state and the store.
    runTask(keys().deleteKey(b.id()));
    EXPECT_EQ(deletedHook, std::vector<std::string>{b.id()});
    EXPECT_EQ(vpnService->count("removeStandaloneConfig"), 1u);
    EXPECT_EQ(state().defaultKeyId, a.id());
    EXPECT_EQ(runTask(store->getString(VpnKeysNotifier::kDefaultKeyIdKey)), a.id());
    // Now the default key itself goes, so its id has to leave the store as well, or the next load
    // would read an id that names no key.
    runTask(keys().deleteKey(a.id()));
    EXPECT_TRUE(state().keys.empty());
    EXPECT_FALSE(state().defaultKeyId);
    EXPECT_FALSE(runTask(store->getString(VpnKeysNotifier::kDefaultKeyIdKey)));
    EXPECT_TRUE(stored().empty());
}

// A change the store's file cannot take changes nothing the holder shows:
// the add fails with its failure, the others leave the keys and the default
// as the file holds them.
TEST_F(VpnKeysNotifierTest, AChangeTheFileCannotTakeLeavesTheStateAsTheFile) {
    const auto first = *runTask(repository->addKey(vlessLink(1), std::nullopt, std::string("one"))).first;
    waitLoaded();
    const QString folder = QFileInfo(store->real().filePath()).path();
    {
        BlockedFolder blocked(folder);
        // Checked before anything else, because without a working block the changes below would
        // succeed and the case would say nothing about refused writes. The block lasts to the end
        // of this scope.
        ASSERT_TRUE(blocked.ok());
        EXPECT_FALSE(addKey(vlessLink(2), std::string("two")));
        EXPECT_TRUE(isFailure<StorageFailure>(state().failure));
        EXPECT_FALSE(state().isLoading);
        runTask(keys().updateKey(first.withTitle("renamed")));
        runTask(keys().setDefaultKey(first.id()));
        runTask(keys().deleteKey(first.id()));
        EXPECT_EQ(state().keys, std::vector<VpnKey>{first});
        EXPECT_FALSE(state().defaultKeyId);
        // The refused delete must not have touched the connection, since the key is still listed.
        EXPECT_EQ(vpnService->count("removeStandaloneConfig"), 0u);
    }
    // What a new run reads.
    auto file = std::make_shared<StorageDataSourceImpl>(folder);
    // A second source on the same folder reads the file itself, so a change that lived on only in
    // the first source's memory would show up as a difference here.
    EXPECT_EQ(runTask(VpnKeysRepositoryImpl(file, api).getKeys()), std::vector<VpnKey>{first});
    EXPECT_FALSE(runTask(file->getString(VpnKeysNotifier::kDefaultKeyIdKey)));
}

// A rename, delete or new default the file refuses comes back as a
// StorageFailure for the screen to show; a refused delete tells the connection nothing, so the key
// it keeps listing still connects.
TEST_F(VpnKeysNotifierTest, ARefusedUpdateOrDeleteReturnsItsFailureAndTellsNobody) {
    const auto first = *runTask(repository->addKey(vlessLink(1), std::nullopt, std::string("one"))).first;
    waitLoaded();
    const QString folder = QFileInfo(store->real().filePath()).path();
    {
        BlockedFolder blocked(folder);
        ASSERT_TRUE(blocked.ok());
        // These calls hand their failure back as the result, and the state's own failure field is
        // not consulted. All three changes are tried under the same block.
        EXPECT_TRUE(isFailure<StorageFailure>(runTask(keys().updateKey(first.withTitle("renamed")))));
        EXPECT_TRUE(isFailure<StorageFailure>(runTask(keys().deleteKey(first.id()))));
        EXPECT_TRUE(isFailure<StorageFailure>(runTask(keys().setDefaultKey(first.id()))));
        EXPECT_TRUE(deletedHook.empty());
        EXPECT_EQ(state().keys, std::vector<VpnKey>{first});
        EXPECT_FALSE(state().defaultKeyId);
    }
    // An empty failure means success. The same three operations now run without the block, which
    // shows that the earlier refusals left nothing behind that stops them.
    EXPECT_FALSE(runTask(keys().setDefaultKey(first.id())));
    EXPECT_EQ(state().defaultKeyId, first.id());
    // Once the file takes changes again both succeed, and the delete is told.
    EXPECT_FALSE(runTask(keys().updateKey(first.withTitle("renamed"))));
    EXPECT_EQ(state().keys[0].title(), "renamed");
    EXPECT_FALSE(runTask(keys().deleteKey(first.id())));
    EXPECT_EQ(deletedHook, std::vector<std::string>{first.id()});
    EXPECT_TRUE(state().keys.empty());
}

// A refresh whose servers the file refuses gives the StorageFailure, and the
// key stays as the file holds it.
TEST_F(VpnKeysNotifierTest, ARefreshTheFileRefusesGivesItsStorageFailure) {
    const std::string path = "/sub/refused";
    // The answers are used in order: the first for the add, the other two for the two refreshes
    // below. Both refreshes bring server 2, so there is a new list for the file to refuse.
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)})), bodyAnswer(body({vlessLink(2)})),
                                                         bodyAnswer(body({vlessLink(2)}))})}));
    const auto key = *runTask(repository->addKey(url(path)), 20s).first;
    waitLoaded();
    const QString folder = QFileInfo(store->real().filePath()).path();
    {
        BlockedFolder blocked(folder);
        ASSERT_TRUE(blocked.ok());
        // The refresh is asked of the repository directly and then through the holder, so both
        // layers are shown to pass the failure on.
        const auto [fresh, failure] = runTask(repository->refreshKey(key), 20s);
        EXPECT_FALSE(fresh);
        EXPECT_TRUE(isFailure<StorageFailure>(failure)) << (failure ? failure->message() : "no failure");
        EXPECT_TRUE(isFailure<StorageFailure>(runTask(keys().refreshKey(key), 20s)));
    }
    EXPECT_EQ(state().keys, std::vector<VpnKey>{key});
    EXPECT_EQ(stored(), std::vector<VpnKey>{key});
}

TEST_F(VpnKeysNotifierTest, UpdateReplacesByIdAndAddsNothingUnknown) {
    const auto a = *runTask(repository->addKey(vlessLink(1))).first;
    waitLoaded();
    runTask(keys().updateKey(a.withTitle("New name")));
    EXPECT_EQ(state().keys[0].title(), "New name");
    EXPECT_EQ(stored()[0].title(), "New name");
    // An id the holder does not know is dropped without being added, so an update that arrives
    // late for a deleted key cannot bring it back.
    runTask(keys().updateKey(linkKey("other", 5)));
    EXPECT_EQ(state().keys.size(), 1u);
}

TEST_F(VpnKeysNotifierTest, AutomaticRefreshRunsOnTheClock) {
    const std::string path = "/sub/auto";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)})), bodyAnswer(body({vlessLink(2)}))})}));
    runTask(repository->addKey(url(path)));
    waitLoaded();
    EXPECT_TRUE(logHas("INFO", "Keys", "Subscription auto-refresh started: initialDelay=10s, period=300s (isDev="));
    const auto asked = [&] { return server.requestsTo(path).size(); };
    // One millisecond short of the 10s initial delay. The single request counted here is the one
    // the add made.
    clock->advance(9999ms);
    // Waiting for something not to happen needs a fixed stretch of loop time, in which a refresh
    // started too early would reach the server.
    runLoopFor(50ms);
    EXPECT_EQ(asked(), 1u);
    clock->advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return !keys().refreshInFlight() && asked() == 2; }, 20s));
    EXPECT_TRUE(logHas("INFO", "Keys", "Refreshing 1 subscription(s)"));
    EXPECT_EQ(state().keys[0].vlessStatics()[0].staticLink(), vlessLink(2));
    // Then once per period, counted from creation.
    clock->advance(period - 10s - 1ms);
    runLoopFor(50ms);
    EXPECT_EQ(asked(), 2u);
    clock->advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return !keys().refreshInFlight() && asked() == 3; }, 20s));
}

// A subscription's title comes from outside: a refresh that fails says it
// on one line, whatever the title holds.
TEST_F(VpnKeysNotifierTest, AFailedRefreshLogsTheTitleEscapedOnItsLine) {
    const std::string path = "/sub/forged";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)})), bodyAnswer("", 500)})}));
    // The title has a line break followed by text laid out like an ERROR entry, and ends in a
    // terminal colour sequence. Written raw, it would start a log line of its own.
    runTask(
        repository->addKey(url(path), std::nullopt, "Home\n2026-01-01T00:00:00.000 [ERROR] [Keys] forged \x1b[31m"));
    waitLoaded();
    clock->advance(10s);
    ASSERT_TRUE(runLoopUntil([&] { return !keys().refreshInFlight() && server.requestsTo(path).size() >= 2; }, 20s))
        << server.requestsTo(path).size() << logText();
    // The line break and the escape character must appear as the visible characters \n and \x1b,
    // inside the quotes of the one WARN entry.
    EXPECT_TRUE(logHas("WARN", "Keys",
                       "Subscription refresh failed for \"Home\\n2026-01-01T00:00:00.000 [ERROR] [Keys] forged "
                       "\\x1b[31m\": "))
        << logText();
    EXPECT_EQ(logCount("ERROR", "Keys", "forged"), 0) << logText();
}

TEST_F(VpnKeysNotifierTest, ATickDuringARunIsSkipped) {
    const std::string path = "/sub/slow";
    // The second answer is held under the name "slow" until it is released, which keeps the first
    // automatic run open for as long as the case needs.
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)})),
                                                         {{"status", 200}, {"body", body({vlessLink(2)})}, {"hold", "slow"}}})}));
    runTask(repository->addKey(url(path)));
    waitLoaded();
    clock->advance(10s);
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo(path).size() == 2; }, 20s));
    ASSERT_TRUE(keys().refreshInFlight());
    // The clock passes the next tick while the run is still waiting for its answer. The tick must
    // be logged and dropped, not queued, so the request count stays at two.
    clock->advance(period);
    runLoopFor(50ms);
    EXPECT_TRUE(logHas("INFO", "Keys", "Previous subscription refresh still in flight, skipping tick"));
    EXPECT_EQ(server.requestsTo(path).size(), 2u);
    server.release("slow");
    ASSERT_TRUE(runLoopUntil([&] { return !keys().refreshInFlight(); }, 20s));
    EXPECT_EQ(state().keys[0].vlessStatics()[0].staticLink(), vlessLink(2));
}

TEST_F(VpnKeysNotifierTest, ARunWithoutSubscriptionsLogsNothing) {
    runTask(repository->addKey(vlessLink(1)));
    waitLoaded();
    clock->advance(10s);
    runLoopFor(50ms);
    // The run at 10s finds a key made from a plain link, with no subscription to ask for, and ends
    // without a request or a log line.
    EXPECT_FALSE(keys().refreshInFlight());
    EXPECT_EQ(logCount("INFO", "Keys", "Refreshing"), 0);
}

TEST_F(VpnKeysNotifierTest, ARunSkipsKeysDeletedSinceItBegan) {
    server.script(Json::array({subscriptionRoute("/sub/first", {bodyAnswer(body({vlessLink(1)})),
                                                                {{"status", 200}, {"body", body({vlessLink(3)})}, {"hold", "first"}}}),
                               subscriptionRoute("/sub/second", {bodyAnswer(body({vlessLink(2)}))})}));
    runTask(repository->addKey(url("/sub/first")));
    const auto second = *runTask(repository->addKey(url("/sub/second"))).first;
    waitLoaded();
    clock->advance(10s);
    // The run works through the keys one after another and is now stopped at the first. The second
    // subscription has not been asked for yet, so its key can still be deleted ahead of its turn.
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo("/sub/first").size() == 2; }, 20s));
    runTask(keys().deleteKey(second.id()));
    server.release("first");
    ASSERT_TRUE(runLoopUntil([&] { return !keys().refreshInFlight(); }, 20s));
    // Only the add asked for the deleted subscription.
    EXPECT_EQ(server.requestsTo("/sub/second").size(), 1u);
    // The answer for the first key is written after the delete. Saving the list as it was when the
    // run began would bring the deleted key back.
    ASSERT_EQ(state().keys.size(), 1u);
    EXPECT_EQ(state().keys[0].vlessStatics()[0].staticLink(), vlessLink(3));
    EXPECT_EQ(stored(), state().keys);
    EXPECT_FALSE(container().read(keyReissueAlertProvider));
}

TEST_F(VpnKeysNotifierTest, RefreshResultsReplaceTheCurrentKey) {
    const std::string path = "/sub/current";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1), vlessLink(2)})),
                                                         {{"status", 200}, {"body", body({vlessLink(2), vlessLink(3)})}, {"hold", "r"}}})}));
    const auto key = *runTask(repository->addKey(url(path))).first;
    waitLoaded();
    // Starts as a failure so that the empty result checked below can only have been set by the
    // refresh.
    FailurePtr result = UnknownFailure::instance();
    bool done = false;
    auto refresh = [&]() -> QCoro::Task<void> {
        // The refresh is given the key as it was before the rename. Its result has to be merged
        // into the current key, or the old title would return with the new servers.
        result = co_await keys().refreshKey(key);
        done = true;
    };
    auto running = refresh();
    ASSERT_TRUE(runLoopUntil([&] { return server.requestsTo(path).size() == 2; }, 20s));
    // Meanwhile the user renames the key and a ping arrives.
    runTask(keys().updateKey(state().keys[0].withTitle("Renamed")));
    // The ping goes to the second server of the old list. A delay of 80 gives 40, expected at
    // index 0 below, because the new list starts with that same server.
    keys().updatePings(key.id(), {{key.vlessStatics()[1].tag(), 80}});
    server.release("r");
    ASSERT_TRUE(runLoopUntil([&] { return done; }, 20s));
    EXPECT_FALSE(result);
    const auto now = state().keys[0];
    EXPECT_EQ(now.title(), "Renamed");
    ASSERT_EQ(now.vlessStatics().size(), 2u);
    // The measured ping follows its server by tag into the new list.
    EXPECT_EQ(keys().pings(now.id()).appliedTo(now).vlessStatics()[0].ping(), 40);
    EXPECT_EQ(now.vlessStatics()[1].staticLink(), vlessLink(3));
    EXPECT_EQ(stored()[0].title(), "Renamed");
}

// Links to `count` servers from `first` on.
std::vector<std::string> linksFrom(int first, int count) {
    std::vector<std::string> out;
    for (int n = first; n < first + count; ++n) out.push_back(vlessLink(n));
    return out;
}

TEST_F(VpnKeysNotifierTest, ARefreshOfManyServersIsTheMergeOfTheKeyAsItIsNow) {
    const std::string path = "/sub/many";
    // Servers 500 to 1499, while the first answer has 1 to 1000, so 500 to 1000 are in both lists.
    const auto second = linksFrom(500, 1000);
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body(linksFrom(1, 1000))), bodyAnswer(body(second))})}));
    const auto added = *runTask(repository->addKey(url(path)), 20s).first;
    waitLoaded();
    // Pings for servers in both lists and in the old one only.
    const VpnKey loaded = state().keys[0];
    const auto& old = loaded.vlessStatics();
    // Index 0 is server 1, which the new list lacks; index 599 is server 600 and index 999 is
    // server 1000, which it has. Their pings become 5, 10 and 15.
    keys().updatePings(added.id(), {{old[0].tag(), 10}, {old[599].tag(), 20}, {old[999].tag(), 30}});
    // The keys as the screens see them: with the pings measured.
    const auto measured = [&](const VpnKey& key) { return keys().pings(key.id()).appliedTo(key); };
    const VpnKey before = measured(state().keys[0]);
    // A ping that arrives while the refreshed list is merged, whenever that is.
    const std::string late = before.vlessStatics()[700].tag();
    bool pinged = false;
    bool done = false;
    FailurePtr result = UnknownFailure::instance();
    auto refresh = [&]() -> QCoro::Task<void> {
        result = co_await keys().refreshKey(before);
        done = true;
    };
    auto running = refresh();
    ASSERT_TRUE(runLoopUntil(
        [&] {
            // The condition runs again and again while the loop turns, so the flag makes sure the
            // ping is sent once. Two writes of the keys mean that the refresh has stored its
            // result after the add's own write, while its coroutine has not yet finished.
            if (!pinged && server.requestsTo(path).size() == 2 && store->writes(VpnKeysRepositoryImpl::kKeysKey) >= 2) {
                keys().updatePings(added.id(), {{late, 80}});
                pinged = true;
            }
            return done;
        },
        20s));
    // Had the refresh ended before the ping was sent, the comparison below would not cover a late
    // ping at all.
    ASSERT_TRUE(pinged);
    EXPECT_FALSE(result);
    const VpnKey now = measured(state().keys[0]);
    ASSERT_TRUE(now.updatedAt());
    // What the merge on the loop gives for the key as it was, plus the late ping.
    std::vector<VlessStatic> expected = before.withStatics(VlessParser::parseSubscription(body(second)), now.updatedAt()).takeVlessStatics();
    for (auto& s : expected)
        if (s.tag() == late) s = s.withPing(40);
    EXPECT_EQ(now.vlessStatics(), expected);
    // The new list starts at server 500; pings are half the delays.
    EXPECT_EQ(now.vlessStatics()[100].ping(), 10) << "server 600 kept its ping";
    EXPECT_EQ(now.vlessStatics()[500].ping(), 15) << "server 1000 kept its ping";
    EXPECT_FALSE(now.vlessStatics()[0].ping());
    EXPECT_EQ(now.vlessStatics()[201].ping(), 40) << "the late ping is not lost";
    EXPECT_EQ(now.updatedAt(), stored()[0].updatedAt());
    // A refresh stores the list as parsed, without pings, whereas saving a key through updateKey
    // writes its measured pings too.
    EXPECT_EQ(stored()[0].vlessStatics(), VlessParser::parseSubscription(body(second))) << "pings stay in memory";
}

TEST_F(VpnKeysNotifierTest, TheServerListsOfARefreshedAndADeletedKeyAreLetGo) {
    const std::string path = "/sub/let-go";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body(linksFrom(1, 300))), bodyAnswer(body(linksFrom(2, 300)))})}));
    runTask(repository->addKey(url(path)), 20s);
    waitLoaded();
    // Copies of a key share its server list, so the case keeps just a weak pointer and reads
    // through statePtr(). A VpnKey held in a local variable here would keep the list alive.
    const std::weak_ptr<const std::vector<VlessStatic>> first = keys().statePtr()->keys[0].vlessStatics().shared();
    ASSERT_FALSE(first.expired());
    EXPECT_FALSE(runTask(keys().refreshKey(keys().statePtr()->keys[0]), 20s));
    ASSERT_EQ(keys().statePtr()->keys[0].vlessStatics()[0].staticLink(), vlessLink(2));
    EXPECT_TRUE(runLoopUntil([&] { return first.expired(); }, 20s)) << "the list before the refresh is still held";

    const std::weak_ptr<const std::vector<VlessStatic>> second = keys().statePtr()->keys[0].vlessStatics().shared();
    // The id is copied out because the key it belongs to goes away in the delete.
    const std::string id = keys().statePtr()->keys[0].id();
    runTask(keys().deleteKey(id), 20s);
    ASSERT_TRUE(keys().statePtr()->keys.empty());
    EXPECT_TRUE(runLoopUntil([&] { return second.expired(); }, 20s)) << "the deleted key's list is still held";
}

// An answer with the servers the key already has keeps the key's list, pin
// included: what was made for the list (tags, rows) still holds, and the
// store takes the refresh's time.
TEST_F(VpnKeysNotifierTest, ARefreshThatBringsTheSameServersKeepsTheKeysList) {
    const std::string path = "/sub/same";
    const std::string answer = body(linksFrom(1, 300));
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(answer), bodyAnswer(answer)})}));
    runTask(repository->addKey(url(path)), 20s);
    waitLoaded();
    const VpnKey added = keys().statePtr()->keys[0];
    ASSERT_FALSE(runTask(keys().updateKey(added.withCurrentVlessStatic(added.vlessStatics()[7])), 20s));
    // Taken again after the update, so that this copy carries the pinned server, which the earlier
    // one does not.
    const VpnKey pinned = keys().statePtr()->keys[0];
    const int writes = store->writes(VpnKeysRepositoryImpl::kKeysKey);

    EXPECT_FALSE(runTask(keys().refreshKey(pinned), 20s));
    ASSERT_EQ(server.requestsTo(path).size(), 2u);
    const VpnKey now = keys().statePtr()->keys[0];
    // The same shared list is expected, not merely an equal one, as whatever was built for the old
    // list would otherwise have to be built again.
    EXPECT_EQ(now.vlessStatics().shared(), pinned.vlessStatics().shared());
    EXPECT_EQ(now.currentVlessStatic(), pinned.currentVlessStatic());
    EXPECT_GT(store->writes(VpnKeysRepositoryImpl::kKeysKey), writes);
    ASSERT_TRUE(now.updatedAt());
    EXPECT_EQ(stored()[0].updatedAt(), now.updatedAt());
    EXPECT_EQ(stored()[0], now);
}

TEST_F(VpnKeysNotifierTest, ApplyAccountKeysMovesTheDefaultToTheSuccessor) {
    server.script(Json::array({subscriptionRoute("/sub/new-basic", {bodyAnswer(body({vlessLink(11)}))}),
                               subscriptionRoute("/sub/new-pro", {bodyAnswer(body({vlessLink(12)}))})}));
    const auto other = *runTask(repository->addKey(vlessLink(1))).first;
    const auto old = *runTask(repository->addKey(vlessLink(2), std::string("pro"))).first;
    waitLoaded();
    runTask(keys().setDefaultKey(old.id()));
    keys().updatePings(other.id(), {{other.vlessStatics()[0].tag(), 20}});
    // The account now offers a basic and a pro key in place of the old pro one. The successor is
    // the new key of the same type, so the map leads from the old id to the key titled "Pro".
    const auto [successors, failure] = runTask(
        keys().applyAccountKeys(old, {TvKey{"basic", url("/sub/new-basic"), "Basic"}, TvKey{"pro", url("/sub/new-pro"), "Pro"}}),
        20s);
    ASSERT_FALSE(failure);
    ASSERT_EQ(successors->size(), 1u);
    const auto& successor = successors->at(old.id());
    EXPECT_EQ(successor.title(), "Pro");
    EXPECT_EQ(state().defaultKeyId, successor.id());
    EXPECT_EQ(runTask(store->getString(VpnKeysNotifier::kDefaultKeyIdKey)), successor.id());
    // The untyped key stays first, followed by the two new ones in the order given; the old key is
    // gone.
    ASSERT_EQ(state().keys.size(), 3u);
    // Kept from memory.
    EXPECT_EQ(keys().pings(state().keys[0].id()).appliedTo(state().keys[0]).vlessStatics()[0].ping(), 10);
    EXPECT_EQ(state().keys[1].title(), "Basic");
    EXPECT_EQ(state().keys[2].title(), "Pro");
    EXPECT_EQ(vpnService->count("removeStandaloneConfig"), 1u);

    // Nothing removed: an empty map and the same state.
    const auto before = keys().statePtr();
    // Success with nothing to do gives a map that is present but empty, so a caller can tell it
    // from a failed call. The state pointer must not change either.
    const auto [none, noFailure] = runTask(keys().applyAccountKeys(old, {}));
    EXPECT_TRUE(none && none->empty());
    EXPECT_FALSE(noFailure);
    EXPECT_EQ(keys().statePtr(), before);
}

TEST_F(VpnKeysNotifierTest, ADefaultWithoutSuccessorIsRemoved) {
    server.script(Json::array({subscriptionRoute("/sub/mine", {bodyAnswer(body({vlessLink(3)}))})}));
    const auto old = *runTask(repository->addKey(vlessLink(2), std::string("pro"))).first;
    const auto other = *runTask(repository->addKey(url("/sub/mine")), 20s).first;
    waitLoaded();
    runTask(keys().setDefaultKey(old.id()));
    // The account's only key is stored already as the user's own: nothing
    // new, but the old key had a type, so it goes without a successor.
    const auto [successors, failure] =
        runTask(keys().applyAccountKeys(old, {TvKey{"pro", url("/sub/mine", "127.0.0.2"), "Same"}}), 20s);
    ASSERT_FALSE(failure);
    EXPECT_TRUE(successors->empty());
    EXPECT_FALSE(state().defaultKeyId);
    EXPECT_FALSE(runTask(store->getString(VpnKeysNotifier::kDefaultKeyIdKey)));
    // The default id is cleared rather than moved to an unrelated key, and defaultKey() falls back
    // to the first key that remains.
    EXPECT_EQ(state().defaultKey()->id(), other.id());
}

TEST_F(VpnKeysNotifierTest, AReissuedRefreshMarksTheKeyAndRaisesTheAlert) {
    const std::string path = "/sub/reissue";
    server.script(Json::array({subscriptionRoute(path, {bodyAnswer(body({vlessLink(1)})),
                                                         bodyAnswer(body({vlessLink(9, "x-tovra-reissue=1")}))})}));
    const auto key = *runTask(repository->addKey(url(path))).first;
    waitLoaded();
    // The refresh returns a failure and yet changes the key: the time of the reissue is set in the
    // state and in the store, and the alert names the key by its id.
    const FailurePtr failure = runTask(keys().refreshKey(key), 20s);
    EXPECT_EQ(failure, KeyReissuedFailure::instance());
    EXPECT_TRUE(state().keys[0].reissuedAt());
    EXPECT_EQ(state().keys[0].reissuedAt(), stored()[0].reissuedAt());
    const auto alert = container().read(keyReissueAlertProvider);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->keyId, key.id());
    EXPECT_EQ(alert->failure, KeyReissuedFailure::instance());
    EXPECT_TRUE(logHas("INFO", "Reissue", "перевыпущен, входа нет → ждём новую ссылку"));
}

TEST_F(VpnKeysNotifierTest, ReadingTheProviderTwiceGivesOneHolder) {
    // The address is compared again after the load, because publishing the loaded state must not
    // replace the holder that others already refer to.
    auto* first = &keys();
    EXPECT_EQ(first, &keys());
    waitLoaded();
    EXPECT_EQ(first, &keys());
}

}  // namespace
}  // namespace tovra::test
