/*
 * Runs ConnectionNotifier, and in one test the keys holder beside it, in a ConnectionWorld whose
 * repository, service, account and clock the test controls. A connect first prepares its key,
 * which may download new servers or swap the key for a successor, and only then reaches the
 * service. The tests read the service's recorded calls and the holder's state. Gates in the
 * repository park a download or a write so that another request can come in between. Stored keys,
 * options and faults needed from the start are set before the holder is first asked for.
 */
#include "connection_world.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "entities/vpn_exception.h"
#include "tovra_vpn/presentation/providers/split_tunneling_rules.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

namespace tovra::test {
namespace {

// Starts a task without waiting; `done` once it ended.
struct Launched {
    // Shared between this value and the running coroutine, so the flag stays valid when a Launched
    // is copied, moved by a growing vector or dropped before its task ends.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};
// Gives control back as soon as the task first suspends, which lets a test act in the middle of a
// connect. Tests then turn the event loop until `done` is set.
Launched launch(QCoro::Task<void> task) {
    Launched l;
    // The task and the flag are parameters and not captures: a coroutine keeps its parameters in
    // its own frame, while captures would die with this temporary lambda at the end of the
    // statement.
    startDetached([](QCoro::Task<void> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        // An exception from the task skips the next line, so `done` stays false and a test waiting
        // for it fails instead of taking the task as ended.
        co_await std::move(t);
        *done = true;
    }(std::move(task), l.done), "test task");
    return l;
}

// Its server names appear in no other key or refresh here, so the servers in a connect call tell
// whether the successor was used.
const VpnKey kSuccessor = makeKey({.id = "s2", .servers = {"n1", "n2"}, .addedAt = testNow(), .accountKeyType = "main"});

// What a refresh gives: the key with new servers, or marked reissued.
KeyResult freshServers(const VpnKey& key) {
    // The null second member means the refresh succeeded. The new servers share no name with the
    // default "a", so they show which copy of the key was connected.
    return {key.withStatics({server("b"), server("c")}, testNow()), nullptr};
}
// Gives a key and a failure together: the key keeps its old servers but now carries the reissue
// time.
KeyResult markedReissued(const VpnKey& key) {
    return {key.withReissuedAt(testNow()), KeyReissuedFailure::instance()};
}
// Set in every KeyPreparation case, yet the rows without a session expect no successor to come of
// it.
AccountKeysReplacement bySuccessor(const VpnKey& old) { return {{old}, {kSuccessor}}; }

// Stores a subscription key two hours stale; its refresh brings
// freshServers once the test lets it go.
VpnKey heldStaleKey(ConnectionWorld& world) {
    // Two hours is past the one-hour refresh interval, so a connect made while disconnected has to
    // download first. The key starts with server "a".
    const VpnKey key = makeKey({.id = "s1", .updatedAt = ago(2h)});
    world.repository->stored = {key};
    world.repository->refresh = freshServers;
    // Held before any connect is made, so that no refresh can slip through. Each one parks and is
    // counted by waiting().
    world.repository->refreshGate.hold();
    return key;
}

// With the key's refresh held: a connect, a disconnect that outdates its
// preparation, and a second connect, both launched.
void connectDisconnectConnect(ConnectionWorld& world, const VpnKey& key, Launched& first, Launched& second) {
    // The two tasks go out through references because a function that uses ASSERT must return
    // void.
    first = launch(world.holder().connect(key));
    // A failed ASSERT leaves only this helper, not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The disconnect may come only once the download is parked, or there
    // would be no preparation under way to outdate.
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // Runs to its end while the first download is still held, so the second connect surely comes
    // after it.
    runTask(world.holder().disconnect(), 10s);
    second = launch(world.holder().connect(key));
}

// Follows a key through the choices made before the service is called: refresh it when stale, look
// for a successor when it is marked reissued, and refuse the connect when there is none.
TEST(ConnectionNotifierTest, KeyPreparation) {
    struct Case {
        const char* name;
        KeySpec key;
        KeyResult (*refresh)(const VpnKey&);
        bool signedIn;
        // Expected: refreshes, the key the service connects (none: no
        // connect), its servers, why no replacement exists, the error shown.
        std::size_t refreshes;
        // No value turns the check round: the service must not be called at all, and only then is
        // errorCode compared.
        std::optional<std::string> connectedId;
        std::vector<std::string> servers;
        bool reissuedFailure;
        std::optional<VpnErrorCode> errorCode;
    };
    // With a one-hour interval, a key updated 10 minutes ago is used as it is and one updated two
    // hours ago is refreshed once. A key already marked reissued a minute ago needs no refresh: it
    // goes straight to its successor or to the error.
    const Case cases[] = {
        {"fresh subscription", {.id = "s1", .updatedAt = ago(10min)}, freshServers, false, 0, "s1", {"a"}, false,
         std::nullopt},
        {"key without subscription", {.id = "p1", .link = std::nullopt}, freshServers, false, 0, "p1", {"a"}, false,
         std::nullopt},
        {"stale subscription takes the new servers", {.id = "s1", .updatedAt = ago(2h)}, freshServers, false, 1, "s1",
         {"b", "c"}, false, std::nullopt},
        {"stale and reissued, no account", {.id = "s1", .updatedAt = ago(2h), .accountKeyType = "main"},
         markedReissued, false, 1, std::nullopt, {}, true, VpnErrorCode::keyReissued},
        {"stale and reissued, vanished for its successor", {.id = "s1", .updatedAt = ago(2h), .accountKeyType = "main"},
         markedReissued, true, 1, "s2", {"n1", "n2"}, false, std::nullopt},
        {"reissued with successor", {.id = "s1", .updatedAt = ago(1min), .reissuedAt = ago(1min), .accountKeyType = "main"},
         freshServers, true, 0, "s2", {"n1", "n2"}, false, std::nullopt},
        {"reissued without successor", {.id = "s1", .updatedAt = ago(1min), .reissuedAt = ago(1min)}, freshServers,
         false, 0, std::nullopt, {}, true, VpnErrorCode::keyReissued},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        const VpnKey key = makeKey(c.key);
        world.repository->stored = {key};
        world.repository->refresh = c.refresh;
        world.repository->replace = bySuccessor;
        world.account->session = c.signedIn;
        // The account lists a "main" key in every case, so for the stale reissued key the session
        // alone decides between a successor and a refusal.
        world.account->keys = {TvKey{"main", "https://sub.example.invalid/s/new", "New"}};
        auto& holder = world.holder();

        runTask(holder.connect(key), 10s);

        EXPECT_EQ(world.repository->refreshCalls.size(), c.refreshes);
        if (c.connectedId) {
            // Stops the test on any other count, since the lines below read the first element.
            ASSERT_EQ(world.service->connectCalls.size(), 1u);
            EXPECT_EQ(world.service->connectCalls[0].key.id(), *c.connectedId);
            EXPECT_EQ(titles(world.service->connectCalls[0].key), c.servers);
            EXPECT_TRUE(runLoopUntil([&] { return world.connected(); }));
        } else {
            EXPECT_TRUE(world.service->connectCalls.empty());
            // Polled, so that the error may still reach the shown state after the connect task has
            // ended.
            EXPECT_TRUE(runLoopUntil([&] { return holder.state().errorCode() == c.errorCode; }));
        }
        // A refresh that reports a reissue is no failure of the preparation once a successor is
        // found: the "vanished for its successor" row must leave this null.
        EXPECT_EQ(holder.lastPrepareFailure() != nullptr, c.reissuedFailure);
        if (c.reissuedFailure) {
            EXPECT_TRUE(isFailure<KeyReissuedFailure>(holder.lastPrepareFailure()));
        }
        // The mark has to be cleared on both ways out, after a connect and after a refusal. A mark
        // left behind would make later connects look like second taps to ignore.
        EXPECT_FALSE(holder.isPreparing());
    }
}

TEST(ConnectionNotifierTest, StalenessBoundaryOnVirtualTime) {
    struct Case {
        const char* name;
        KeySpec key;
        bool refreshed;
    };
    // The add time counts only when there is no update time, and a key with neither is stale. The
    // two rows without a usable link have no times either, so it is the missing link that keeps
    // them from being refreshed.
    const Case cases[] = {
        {"refreshed exactly one interval ago", {.id = "k", .updatedAt = ago(3600s)}, false},
        {"one millisecond more", {.id = "k", .updatedAt = ago(3600s + 1ms)}, true},
        {"update time wins over the add time", {.id = "k", .addedAt = ago(48h), .updatedAt = ago(10s)}, false},
        {"added long ago, never updated", {.id = "k", .addedAt = ago(3601s)}, true},
        {"added just now, never updated", {.id = "k", .addedAt = ago(10s)}, false},
        {"no time at all", {.id = "k"}, true},
        {"no subscription link", {.id = "k", .link = std::nullopt}, false},
        {"empty subscription link", {.id = "k", .link = ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        const VpnKey key = makeKey(c.key);
        world.repository->stored = {key};
        runTask(world.holder().connect(key), 10s);
        EXPECT_EQ(world.repository->refreshCalls.size(), c.refreshed ? 1u : 0u);
        // Refreshed or not, every row must still reach the service exactly once.
        EXPECT_EQ(world.service->connectCalls.size(), 1u);
    }
}

TEST(ConnectionNotifierTest, ARefreshPastItsLimitDoesNotHoldTheConnectAndStillLands) {
    ConnectionWorld world;
    const VpnKey key = heldStaleKey(world);
    auto& holder = world.holder();

    auto connect = launch(holder.connect(key));
    // The clock may move only once the download is under way, so that the time added below counts
    // towards its limit.
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // The preparation is shown while the download runs.
    EXPECT_EQ(holder.state().status(), VpnConnectionStatus::connecting);
    EXPECT_EQ(holder.state().currentKey(), key);

    // The limit is 5000 ms of virtual time. At 4999 ms the connect must still wait, and the short
    // real-time run after it gives a timer that fires too early the chance to show itself.
    world.clock->advance(4999ms);
    runLoopFor(20ms);
    EXPECT_TRUE(world.service->connectCalls.empty());
    EXPECT_TRUE(holder.isPreparing());

    // This completes the 5000 ms: 4999 + 1. The connect gives up waiting and goes on although the
    // download is still parked.
    world.clock->advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return *connect.done; }, 10s));
    ASSERT_EQ(world.service->connectCalls.size(), 1u);
    // The stored server "a" is used, since the new ones have not arrived yet.
    EXPECT_EQ(titles(world.service->connectCalls[0].key), std::vector<std::string>{"a"});

    // The download was not cancelled: its servers reach the key list later.
    world.repository->refreshGate.releaseAll();
    EXPECT_TRUE(runLoopUntil([&] {
        const auto stored = world.keysState().keyById("s1");
        return stored && titles(*stored) == std::vector<std::string>{"b", "c"};
    }));
}

TEST(ConnectionNotifierTest, AConnectStillPreparingWhenItsHolderGoesDoesNothingMore) {
    ConnectionWorld world;
    const VpnKey key = heldStaleKey(world);
    auto& holder = world.holder();
    // A weak pointer sees the holder go without keeping it alive. A shared one would hold it past
    // the invalidate and spoil the test.
    const std::weak_ptr<ConnectionNotifier> watched = world.container().sharedNotifier(connectionProvider);

    auto connect = launch(holder.connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // From here on `holder` refers to a destroyed object, so the lines below use only the world
    // and the connect's flag.
    world.container().invalidate(connectionProvider);
    // Expires only if the suspended connect keeps no owning pointer to its holder.
    EXPECT_TRUE(watched.expired());
    world.repository->refreshGate.releaseAll();
    // The coroutine outlives its holder: it resumes after the download and must end by itself,
    // without calling the service.
    ASSERT_TRUE(runLoopUntil([&] { return *connect.done; }));
    EXPECT_TRUE(world.service->connectCalls.empty());
    // The download is the keys holder's and still lands.
    EXPECT_TRUE(runLoopUntil([&] {
        const auto stored = world.keysState().keyById("s1");
        return stored && titles(*stored) == std::vector<std::string>{"b", "c"};
    }));
}

TEST(ConnectionNotifierTest, ASecondConnectWhilePreparingIsIgnored) {
    ConnectionWorld world;
    const VpnKey stale = makeKey({.id = "s1", .updatedAt = ago(2h)});
    // Without a subscription link this key needs no download, so a second connect that was not
    // ignored would reach the service at once, while the first is still parked.
    const VpnKey other = makeKey({.id = "p1", .link = std::nullopt});
    world.repository->stored = {stale, other};
    world.repository->refreshGate.hold();
    auto& holder = world.holder();

    auto first = launch(holder.connect(stale));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    runTask(holder.connect(other));
    EXPECT_TRUE(world.service->connectCalls.empty());

    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *first.done; }));
    ASSERT_EQ(world.service->connectCalls.size(), 1u);
    // The ignored connect is not kept for later either: the single call is for the key asked for
    // first.
    EXPECT_EQ(world.service->connectCalls[0].key.id(), "s1");
}

// A connect that comes back from its download must check whether a newer request has been made
// meanwhile, and give way to it.
TEST(ConnectionNotifierTest, ARequestMadeWhileTheKeyIsPreparedIsNotUndoneByThatConnect) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(ConnectionNotifier&)> meanwhile;
        // The keys the service was asked to connect, by their pins ("" for none).
        std::vector<std::string> connectedPins;
        VpnConnectionStatus finalStatus;
    };
    // The disconnect row expects no call to the service. The reconnect row expects one, pinned to
    // "a"; a second entry without a pin would be the outdated connect going through after all.
    const Case cases[] = {
        {"disconnect", [](ConnectionNotifier& h) { return h.disconnect(); }, {}, VpnConnectionStatus::disconnected},
        {"reconnect for a location",
         [](ConnectionNotifier& h) { return h.reconnectForLocation(server("a")); },
         {"a"},
         VpnConnectionStatus::connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        const VpnKey key = heldStaleKey(world);
        auto& holder = world.holder();

        auto connect = launch(holder.connect(key));
        ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
        // The download is still held here, so the newer request has to finish without waiting for
        // it.
        runTask(c.meanwhile(holder), 10s);
        world.repository->refreshGate.releaseAll();
        ASSERT_TRUE(runLoopUntil([&] { return *connect.done; }));
        // Leaves time for a late connect from the outdated preparation to show up before the calls
        // are read.
        runLoopFor(20ms);

        std::vector<std::string> pins;
        for (const auto& call : world.service->connectCalls)
            pins.push_back(call.key.currentVlessStatic() ? call.key.currentVlessStatic()->title() : "");
        EXPECT_EQ(pins, c.connectedPins);
        EXPECT_EQ(holder.state().status(), c.finalStatus);
        EXPECT_FALSE(holder.state().errorCode().has_value());
        EXPECT_FALSE(holder.isPreparing());
    }
}

// A connect pressed after a disconnect that outdated a preparation still
// under way is the user's last word, not a second connect to ignore.
TEST(ConnectionNotifierTest, ConnectDisconnectConnectDuringAPreparationEndsConnected) {
    ConnectionWorld world;
    const VpnKey key = heldStaleKey(world);
    auto& holder = world.holder();

    Launched first, second;
    ASSERT_NO_FATAL_FAILURE(connectDisconnectConnect(world, key, first, second));
    // Lets both downloads end together. The first connect must drop its result and the second must
    // carry on, whichever resumes first.
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *first.done && *second.done; }, 10s));

    EXPECT_TRUE(runLoopUntil([&] { return world.connected(); }, 10s));
    // One call, not two: the outdated connect ends without reaching the service.
    ASSERT_EQ(world.service->connectCalls.size(), 1u);
    EXPECT_EQ(titles(world.service->connectCalls[0].key), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(holder.isPreparing());
    EXPECT_FALSE(holder.state().errorCode().has_value());
}

// The end of the preparation that a disconnect outdated leaves the newer
// preparation's mark: a further tap while that one still downloads is
// ignored, not a third download of the key.
TEST(ConnectionNotifierTest, AnOutdatedPreparationEndingKeepsTheNewerOnesMark) {
    ConnectionWorld world;
    const VpnKey key = heldStaleKey(world);
    auto& holder = world.holder();

    Launched first, second;
    ASSERT_NO_FATAL_FAILURE(connectDisconnectConnect(world, key, first, second));
    // Two parked downloads prove that the second connect started its own instead of being ignored
    // because of the first.
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 2; }));
    // Only the outdated download ends.
    world.repository->refreshGate.release();
    ASSERT_TRUE(runLoopUntil([&] { return *first.done; }, 10s));
    // An ending preparation may clear the mark only if the mark is still its own. Cleared here, it
    // would let the next tap start a third download.
    EXPECT_TRUE(holder.isPreparing());

    // Runs to its end although the newer download is still parked, because an ignored connect
    // returns without waiting.
    runTask(holder.connect(key));
    EXPECT_EQ(world.repository->refreshCalls.size(), 2u);
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *second.done; }, 10s));
    EXPECT_TRUE(runLoopUntil([&] { return world.connected(); }, 10s));
    EXPECT_EQ(world.repository->refreshCalls.size(), 2u);
    EXPECT_EQ(world.service->connectCalls.size(), 1u);
}

// The engine stores a pin through the keys holder: a pin the disk refuses
// reaches the engine as a refusal, so it is neither shown nor steered to
// nor connected with.
TEST(ConnectionNotifierTest, APinTheDiskRefusesIsRefusedByTheEngine) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(ConnectionNotifier&)> choose;
    };
    const Case cases[] = {
        {"change of location",
         [](ConnectionNotifier& h) -> QCoro::Task<void> {
             // EXPECT is used because ASSERT contains a plain return, which a coroutine does not
             // allow.
             EXPECT_EQ(co_await h.changeLocation(server("b")), LocationChange::refused);
         }},
        {"reconnect for a location", [](ConnectionNotifier& h) { return h.reconnectForLocation(server("b")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        // No link, so no refresh is involved and the write of the pin is the only thing that can
        // fail.
        const VpnKey key = makeKey({.id = "p1", .servers = {"a", "b"}, .link = std::nullopt});
        world.repository->stored = {key};
        auto& holder = world.holder();
        runTask(holder.connect(key));
        ASSERT_TRUE(runLoopUntil([&] { return world.connected(); }));
        // Set only after the connection is up, so the fault can hit nothing but the pin's write.
        world.repository->updateGate.failWith(StoreWriteError("disk full"));
        runTask(c.choose(holder), 10s);
        ASSERT_TRUE(runLoopUntil([&] { return holder.state().errorCode() == VpnErrorCode::changeLocationFailed; }));
        // One write was tried and not repeated.
        EXPECT_EQ(world.repository->updateGate.calls(), 1u);
        const auto held = world.keysState().keyById("p1");
        ASSERT_TRUE(held);
        // The keys holder must not keep in memory a pin that the disk does not have, or the next
        // connect would use it.
        EXPECT_FALSE(held->currentVlessStatic());
        const auto shown = holder.state().currentLocation();
        // Passes as well when no location is shown. Only "b" is ruled out.
        EXPECT_FALSE(shown && shown->title() == "b");
        const auto targets = world.xray->overrideTargets();
        EXPECT_EQ(std::count(targets.begin(), targets.end(), server("b").tag()), 0);
        // Still the first connect alone: the refused reconnect neither calls the service again nor
        // takes down the running connection.
        EXPECT_EQ(world.service->connectCalls.size(), 1u);
        EXPECT_TRUE(world.connected());
    }
}

// Whatever the order of connects, disconnects and location requests made
// while keys are prepared (slow downloads) and pins stored (slow writes),
// the connection ends in the last connect or disconnect asked for.
TEST(ConnectionNotifierTest, AStormOfRequestsDuringSlowPreparationsEndsInTheLastOne) {
    // The seeds are fixed and named in the trace, so a failing order of requests can be played
    // again.
    for (const unsigned seed : {1u, 7u, 42u, 1234u, 98765u, 20260101u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        ConnectionWorld world;
        // Stale, so that every connect made while disconnected downloads its key first.
        const VpnKey keys[] = {makeKey({.id = "s1", .servers = {"a", "b"}, .updatedAt = ago(2h)}),
                               makeKey({.id = "s2", .servers = {"a", "b"}, .updatedAt = ago(2h)})};
        world.repository->stored = {keys[0], keys[1]};
        // With both gates held, downloads and writes finish only when a step below lets one go,
        // which keeps several requests half done at the same time.
        world.repository->refreshGate.hold();
        world.repository->updateGate.hold();
        auto& holder = world.holder();

        std::vector<Launched> requests;
        std::optional<Launched> locationChange;
        // Empty until the first connect, disconnect or reconnect. A plain change of location
        // leaves it alone, as it asks for neither state.
        std::optional<bool> lastWordConnect;
        // Counts unfinished requests: each one adds 1 through `!*r.done`, and a pending location
        // change adds one more.
        const auto undone = [&] {
            std::size_t n = 0;
            for (const auto& r : requests) n += !*r.done;
            return n + (locationChange && !*locationChange->done);
        };
        // Compared with undone() after each step: with two requests unfinished, two waits have to
        // be parked before the next step, so the steps do not hang on timing.
        const auto parked = [&] {
            return world.repository->refreshGate.waiting() + world.repository->updateGate.waiting();
        };
        // The raw output of mt19937 is fixed by the C++ standard, unlike that of the library's
        // distributions, so the remainder gives the same picks on every platform.
        const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        for (int step = 0; step < 30; ++step) {
            const std::string where = pick(2) ? "a" : "b";
            // Seven equal chances: two for a connect, one each for a disconnect, a reconnect, a
            // location change, and letting one download or one write go.
            switch (pick(7)) {
            case 0:
            case 1:
                requests.push_back(launch(holder.connect(keys[pick(2)])));
                lastWordConnect = true;
                break;
            case 2:
                requests.push_back(launch(holder.disconnect()));
                lastWordConnect = false;
                break;
            case 3:
                requests.push_back(launch(holder.reconnectForLocation(server(where))));
                // A reconnect for a location counts as a connect, even when it comes after a
                // disconnect.
                lastWordConnect = true;
                break;
            case 4:
                // One location change at a time: a second would wait behind it, off every gate.
                if (!locationChange || *locationChange->done) {
                    // The wrapper drops the result of changeLocation, since launch takes a task
                    // without a value.
                    locationChange = launch([](ConnectionNotifier& h, VlessStatic s) -> QCoro::Task<void> {
                        co_await h.changeLocation(std::move(s));
                    }(holder, server(where)));
                }
                break;
            case 5: world.repository->refreshGate.release(); break;
            case 6: world.repository->updateGate.release(); break;
            }
            // Until every request has ended or waits for a download or a write.
            ASSERT_TRUE(runLoopUntil([&] { return parked() >= undone(); }, 10s)) << "step " << step;
        }
        world.repository->refreshGate.releaseAll();
        world.repository->updateGate.releaseAll();
        // With both gates open, no request has a reason to wait, so one that is stuck fails here.
        ASSERT_TRUE(runLoopUntil([&] { return undone() == 0; }, 20s));

        // If no connect or disconnect was ever picked, the starting state, disconnected, is
        // expected.
        const auto expected = lastWordConnect.value_or(false) ? VpnConnectionStatus::connected
                                                              : VpnConnectionStatus::disconnected;
        EXPECT_TRUE(runLoopUntil([&] { return holder.state().status() == expected; }, 10s))
            << "ended " << toString(holder.state().status());
        // The last call to the service is the last word too.
        std::optional<std::string> lastCall;
        // Other calls to the service are recorded in the same list and passed over.
        for (const auto& call : world.service->calls)
            if (call == "connect" || call == "disconnect") lastCall = call;
        if (lastWordConnect) {
            EXPECT_EQ(lastCall, std::string(*lastWordConnect ? "connect" : "disconnect"));
        }
        EXPECT_FALSE(holder.isPreparing());
        EXPECT_FALSE(holder.state().errorCode().has_value());
    }
}

// Holds the pool's one thread, so that work sent off the loop waits until
// the scope ends.
class PoolGate {
public:
    // The order matters: work already in the pool ends first, then the pool shrinks to one thread,
    // then the blocker takes that thread. Earlier work could otherwise still hold it or run beside
    // the blocker.
    PoolGate() : _pool(QThreadPool::globalInstance()), _saved(_pool->maxThreadCount()) {
        _pool->waitForDone();
        _pool->setMaxThreadCount(1);
        _pool->start([this] {
            _started = true;
            _gate.acquire();
        });
        // Waits until the blocker really runs, so that anything queued later stays behind it.
        // EXPECT, because ASSERT cannot be used in a constructor.
        EXPECT_TRUE(runLoopUntil([&] { return _started.load(); }));
    }
    ~PoolGate() {
        // Must come before the wait, or waitForDone would wait for ever for the blocker. The wait
        // then also covers the work queued behind it, and ends before the semaphore it uses is
        // destroyed.
        _gate.release();
        _pool->waitForDone();
        _pool->setMaxThreadCount(_saved);
    }

private:
    QThreadPool* _pool;
    // Declared after _pool because its initial value is read through that pointer, and members are
    // initialised in the order of their declaration.
    int _saved;
    // Starts with nothing available, so the blocker's acquire sleeps until the destructor releases
    // one.
    QSemaphore _gate;
    // Written on the pool's thread and read on the loop's, hence atomic.
    std::atomic<bool> _started = false;
};

// A refreshed key is merged off the loop; a rename or a pin made while the
// merge runs (the same servers) is kept, not overwritten by the older copy.
TEST(VpnKeysNotifierMergeTest, ATitleOrPinChangedDuringTheMergeIsKept) {
    struct Case {
        const char* name;
        VpnKey (*change)(const VpnKey&);
    };
    // The pin is "a" because that server is in both the old list (a, b) and the refreshed one (a,
    // c), so the refresh gives no reason to drop it.
    const Case cases[] = {
        {"title", [](const VpnKey& k) { return k.withTitle("Renamed"); }},
        {"pin", [](const VpnKey& k) { return k.withCurrentVlessStatic(server("a")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        const VpnKey key = makeKey({.id = "s1", .servers = {"a", "b"}});
        world.repository->stored = {key};
        world.repository->refresh = [](const VpnKey& k) {
            return KeyResult{k.withStatics({server("a"), server("c")}, testNow()), nullptr};
        };
        auto& keys = world.keys();
        ASSERT_TRUE(runLoopUntil([&] { return world.keysState().keyById("s1").has_value(); }));
        // Lives outside the block, because the refresh ends only after the pool is let go at the
        // block's end.
        std::optional<Launched> refresh;
        {
            // Has to exist before the refresh is launched, or the merge could be over before the
            // change is made.
            PoolGate pool;
            // Runs to its merge off the loop, which waits for the pool.
            refresh = launch([](VpnKeysNotifier& k, VpnKey key) -> QCoro::Task<void> {
                co_await k.refreshKey(std::move(key));
            }(keys, key));
            // Shows that the refresh is really waiting for the pool, so that the change below
            // falls inside the merge.
            ASSERT_FALSE(*refresh->done);
            // Starts from the key as currently held and completes on the loop while the merge
            // still waits with its older copy.
            runTask(keys.updateKey(c.change(*world.keysState().keyById("s1"))));
        }
        ASSERT_TRUE(runLoopUntil([&] { return *refresh->done; }));
        const VpnKey now = *world.keysState().keyById("s1");
        EXPECT_EQ(titles(now), (std::vector<std::string>{"a", "c"}));
        // Title and pin are compared in both rows, so a changed pin must leave the title alone and
        // the other way round.
        const VpnKey expected = c.change(key);
        EXPECT_EQ(now.title(), expected.title());
        EXPECT_EQ(now.currentVlessStatic(), expected.currentVlessStatic());
    }
}

TEST(ConnectionNotifierTest, AStaleKeyIsRefreshedOnlyWhileDisconnected) {
    ConnectionWorld world;
    const VpnKey fresh = makeKey({.id = "p1", .link = std::nullopt});
    const VpnKey stale = makeKey({.id = "s1", .updatedAt = ago(2h)});
    world.repository->stored = {fresh, stale};
    auto& holder = world.holder();
    runTask(holder.connect(fresh));
    ASSERT_TRUE(runLoopUntil([&] { return world.connected(); }));

    // The same stale key would be downloaded first if nothing were connected. During a connection
    // it goes to the service at once with its stored servers.
    runTask(holder.connect(stale));
    EXPECT_TRUE(world.repository->refreshCalls.empty());
    ASSERT_EQ(world.service->connectCalls.size(), 2u);
    EXPECT_EQ(world.service->connectCalls[1].key.id(), "s1");
}

TEST(ConnectionNotifierTest, AKeyDeletedDuringItsRefreshIsNotConnected) {
    ConnectionWorld world;
    const VpnKey key = makeKey({.id = "s1", .updatedAt = ago(2h)});
    world.repository->stored = {key};
    world.repository->refreshGate.hold();
    auto& holder = world.holder();

    auto connect = launch(holder.connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // Deleted while its download is parked, so the connect held a valid key when it started and
    // has to look again before calling the service.
    runTask(world.keys().deleteKey("s1"));
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *connect.done; }));

    EXPECT_TRUE(world.service->connectCalls.empty());
    EXPECT_TRUE(runLoopUntil([&] { return holder.state().errorCode() == VpnErrorCode::unknown; }));
    // The preparation had shown "connecting", and the refusal has to take that back.
    EXPECT_EQ(holder.state().status(), VpnConnectionStatus::disconnected);
    EXPECT_TRUE(world.logHas("Connection connect skipped: key s1 is no longer stored"));
}

// A failure inside a connect ends up as an error code in the state and not as an exception for the
// caller. A VpnException keeps its own code, and other exceptions become `unknown`.
TEST(ConnectionNotifierTest, ConnectNeverThrows) {
    struct Case {
        const char* name;
        std::function<void(ConnectionWorld&)> fault;
        VpnErrorCode code;
    };
    const Case cases[] = {
        {"permission check throws",
         [](ConnectionWorld& w) { w.service->permissionGate.failWith(std::runtime_error("no helper")); },
         VpnErrorCode::unknown},
        {"permission check throws a known failure",
         [](ConnectionWorld& w) { w.service->permissionGate.failWith(VpnException(VpnErrorCode::noPermission)); },
         VpnErrorCode::noPermission},
        {"refresh throws",
         [](ConnectionWorld& w) {
             // The return type is written out because a body that only throws would otherwise be
             // taken as returning void.
             w.repository->refresh = [](const VpnKey&) -> KeyResult { throw std::runtime_error("disk gone"); };
         },
         VpnErrorCode::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        // Stale in every case, since the last row's fault is reached only through a refresh.
        const VpnKey key = makeKey({.id = "s1", .updatedAt = ago(2h)});
        world.repository->stored = {key};
        c.fault(world);
        auto& holder = world.holder();

        EXPECT_NO_THROW(runTask(holder.connect(key), 10s));
        EXPECT_TRUE(runLoopUntil([&] { return holder.state().errorCode() == c.code; }));
        EXPECT_NE(holder.state().status(), VpnConnectionStatus::connecting);
        EXPECT_FALSE(holder.isPreparing());

        // The error is the holder's own; clearing it clears the shown state.
        holder.clearError();
        EXPECT_FALSE(holder.state().errorCode().has_value());
    }
}

// The rules are worked out anew for each connect, so a change of the split settings counts from
// the next connect without a new holder.
TEST(ConnectionNotifierTest, EveryConnectGetsTheRulesOfTheCurrentSplitState) {
    ConnectionWorld world;
    const VpnKey key = makeKey({.id = "p1", .link = std::nullopt});
    world.repository->stored = {key};
    auto& holder = world.holder();
    auto& split = world.split();
    runTask(split.loaded());
    runTask(split.setBypassedApps({"a.exe"}));
    runTask(split.setBypassedSites({"vk.com"}));
    // Routes one address although its group is bypassed, so the expected domains must leave it
    // out.
    runTask(split.setSiteBypass("vk.me", false));

    runTask(holder.connect(key));
    ASSERT_EQ(world.service->connectCalls.size(), 1u);
    // The lists are filled, but the switch is still off, so none of them may reach the service.
    EXPECT_EQ(world.service->connectCalls[0].split, SplitTunnelingConfig::disabled());

    runTask(split.setEnabled(true));
    runTask(holder.connect(key));
    ASSERT_EQ(world.service->connectCalls.size(), 2u);
    // Worked out by the function under use itself, so the two lines after the comparison also pin
    // down what it has to contain.
    const auto expected = splitTunnelingConfigFor(world.service->capabilities(), world.split().state());
    EXPECT_EQ(world.service->connectCalls[1].split, expected);
    EXPECT_EQ(expected.apps(), std::vector<std::string>{"a.exe"});
    EXPECT_EQ(expected.domains().size(), 10u);  // the group without the routed vk.me
}

TEST(ConnectionNotifierTest, QuickBypassChangesGiveOneReapplyAfterTheQuietTime) {
    ConnectionWorld world;
    ConnectionEngineConfig::Fields config;
    // An hour keeps the periodic checks and pings out of the test, where they could disturb the
    // count of connects.
    config.connectionCheckInterval = 1h;
    config.pingInterval = 1h;
    // Long enough that the changes below fall inside one quiet time.
    config.reapplyDelay = 1s;
    config.probeUrl = "http://127.0.0.1:9/generate_204";
    world.options.engineConfig = ConnectionEngineConfig(config);
    // The quiet time runs on real time here.
    world.options.clock = AppClock::system();
    const VpnKey key = makeKey({.id = "p1", .link = std::nullopt});
    world.repository->stored = {key};
    auto& holder = world.holder();
    auto& split = world.split();
    runTask(split.loaded());
    runTask(split.setEnabled(true));
    runTask(split.setApplyImmediately(true));
    runTask(holder.connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return world.connected(); }));

    // Five changes in one go, one loop turn apart.
    std::vector<Launched> changes;
    // Each round adds one app, so each list differs from the one before: round 3 sets app1 to
    // app3. The five apps in the last connect show that it used the final list.
    for (int i = 1; i <= 5; ++i) {
        std::vector<std::string> apps;
        for (int n = 1; n <= i; ++n) apps.push_back("app" + std::to_string(n) + ".exe");
        changes.push_back(launch(split.setBypassedApps(apps)));
    }
    ASSERT_TRUE(runLoopUntil([&] { return *changes.back().done; }));
    EXPECT_TRUE(world.logHas("Connection split tunneling changed → schedule reapply (enabled=true, bypassed=5)"));

    ASSERT_TRUE(runLoopUntil([&] { return world.service->connectCalls.size() == 2; }, 10s));
    runLoopFor(2500ms);  // two more quiet times: nothing else comes
    // The first call is the connect itself and the second the one reapply. Five changes each with
    // a reapply of their own would give six.
    EXPECT_EQ(world.service->connectCalls.size(), 2u);
    EXPECT_EQ(world.service->connectCalls[1].split.apps().size(), 5u);
}

// A reapply follows only a change of what is bypassed, or of the switch, and only with
// applyImmediately on. With it off, the change is logged and left for the next manual connect.
TEST(ConnectionNotifierTest, WhichSplitChangesAReapplyFollows) {
    struct Case {
        const char* name;
        bool applyImmediately;
        std::function<QCoro::Task<void>(SplitTunnelingNotifier&)> change;
        bool reapplied;
        std::optional<std::string> line;
    };
    // The count in the line covers apps only: after the switch-off both a.exe and x.com are still
    // bypassed, and it says 1.
    const Case cases[] = {
        {"bypassed site moved to routed", true, [](SplitTunnelingNotifier& s) { return s.setSiteBypass("x.com", false); },
         true, "Connection split tunneling changed → schedule reapply (enabled=true, bypassed=1)"},
        {"routed site added", true, [](SplitTunnelingNotifier& s) { return s.setSiteBypass("r.org", false); }, false,
         std::nullopt},
        {"switched off", true, [](SplitTunnelingNotifier& s) { return s.setEnabled(false); }, true,
         "Connection split tunneling changed → schedule reapply (enabled=false, bypassed=1)"},
        {"apply immediately off", false, [](SplitTunnelingNotifier& s) { return s.setBypassedApps({}); }, false,
         "Connection split tunneling changed but applyImmediately is off → user will reconnect manually"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionWorld world;
        // The quiet time runs on real time here.
        world.options.clock = AppClock::system();
        const VpnKey key = makeKey({.id = "p1", .link = std::nullopt});
        world.repository->stored = {key};
        auto& holder = world.holder();
        auto& split = world.split();
        runTask(split.loaded());
        runTask(split.setBypassedApps({"a.exe"}));
        runTask(split.setBypassedSites({"x.com"}));
        runTask(split.setEnabled(true));
        runTask(split.setApplyImmediately(c.applyImmediately));
        runTask(holder.connect(key));
        ASSERT_TRUE(runLoopUntil([&] { return world.connected(); }));
        // Drops the lines written while the settings were prepared, so that only the change under
        // test is counted.
        world.log.clear();

        runTask(c.change(split));
        if (c.reapplied) {
            EXPECT_TRUE(runLoopUntil([&] { return world.service->connectCalls.size() == 2; }));
        } else {
            runLoopFor(100ms);  // five quiet times
            EXPECT_EQ(world.service->connectCalls.size(), 1u);
        }
        // Looks for the part both wordings share, so a row without an expected line rules out
        // either of them.
        const auto splitLines = std::count_if(world.log.begin(), world.log.end(), [](const std::string& l) {
            return l.find("split tunneling changed") != std::string::npos;
        });
        if (c.line) {
            EXPECT_TRUE(world.logHas(*c.line));
        } else {
            EXPECT_EQ(splitLines, 0);
        }
    }
}

TEST(ConnectionNotifierTest, KeyChangesSyncTheDefaultKeysStandaloneConfig) {
    ConnectionWorld world;
    world.repository->stored = {makeKey({.id = "p1", .link = std::nullopt}),
                                makeKey({.id = "p2", .servers = {"x"}, .link = std::nullopt})};
    // Asked for only to create the holder, which saves the first default key's config by itself,
    // without a connect.
    world.holder();
    ASSERT_TRUE(runLoopUntil([&] { return world.service->count("saveStandaloneConfig") == 1; }));

    // Each wait is for an exact count, so a second save for the same change would overshoot it and
    // can fail the wait.
    runTask(world.keys().setDefaultKey("p2"));
    ASSERT_TRUE(runLoopUntil([&] { return world.service->count("saveStandaloneConfig") == 2; }));
    // The default key is now p2, and its server list grows from x to x and y, so its saved config
    // would be out of date without a third save.
    runTask(world.keys().updateKey(makeKey({.id = "p2", .servers = {"x", "y"}, .link = std::nullopt})));
    EXPECT_TRUE(runLoopUntil([&] { return world.service->count("saveStandaloneConfig") == 3; }));
}

TEST(ConnectionNotifierTest, TheHolderRepublishesTheEnginesStatesAndForwards) {
    ConnectionWorld world;
    const VpnKey key = makeKey({.id = "p1", .servers = {"a", "b"}, .link = std::nullopt});
    world.repository->stored = {key};
    auto& holder = world.holder();
    EXPECT_EQ(holder.state(), VpnConnectionState::initial());
    runTask(holder.connect(key));
    ASSERT_TRUE(runLoopUntil([&] { return world.connected(); }));
    EXPECT_EQ(holder.state().apiPort(), 4100);
    EXPECT_EQ(holder.activeKeyId(), "p1");

    runTask(holder.disconnect());
    // The whole state is compared, so the port and the key of the ended connection must be gone
    // too.
    EXPECT_TRUE(runLoopUntil([&] { return holder.state() == VpnConnectionState::initial(); }));
    EXPECT_EQ(world.service->count("disconnect"), 1u);
}

}  // namespace
}  // namespace tovra::test
