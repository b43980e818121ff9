// The engine's periods on a clock the test moves: each one fires exactly when
// it is due and not a millisecond before.
#include "connection/engine_fixture.h"
#include "testing/manual_clock.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

using Status = VpnConnectionStatus;

class ConnectionEngineClock : public EngineFixture {
protected:
    // Lets whatever the clock just started run on the event loop.
    void advance(std::chrono::milliseconds by) {
        manual->advance(by);
        runLoopFor(2ms);
    }

    // Declared ahead of manual, whose initializer reads it: members are initialized in declaration
    // order.
    const DateTime wallStart = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true);
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>(wallStart);
};

TEST_F(ConnectionEngineClock, ThePollRunsAtConnectAndThenEveryInterval) {
    clock = manual;
    start(quietConfig().withPingInterval(10s));
    const auto key = makeKey("k1", {server("a", 1)});
    store.put(key);
    connectUp(key, 4100);
    ASSERT_TRUE(pollsReach(1));

    // 9999 ms leaves the 10 s interval one millisecond short, so the count must still be the
    // single poll made at connect; the next 1 ms completes it.
    advance(9999ms);
    EXPECT_EQ(xray->delayPorts.size(), 1u);
    advance(1ms);
    ASSERT_TRUE(pollsReach(2));
    advance(10s);
    ASSERT_TRUE(pollsReach(3));
    EXPECT_EQ(xray->delayPorts.size(), 3u);

    service.emitDisconnected();
    ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == Status::disconnected; }));
    // An hour would hold 360 intervals of 10 s, so an unchanged count shows that the disconnect
    // ended the polling.
    advance(1h);
    EXPECT_EQ(xray->delayPorts.size(), 3u);
}

TEST_F(ConnectionEngineClock, TheReachabilityCheckTicksOncePerPeriod) {
    clock = manual;
    start(quietConfig().withConnectionCheckInterval(30s));
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    // Unlike the delay poll, the check does not run at connect: the first probe comes after one
    // full period.
    EXPECT_EQ(probes, 0);

    advance(29999ms);
    EXPECT_EQ(probes, 0);
    advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return probes == 1 && engine->state().isAlive(); }));
    advance(30s);
    ASSERT_TRUE(runLoopUntil([&] { return probes == 2; }));

    // Disposed while still connected, so it is the disposal that must end the ticks, not a
    // disconnect.
    engine->dispose();
    advance(1h);
    EXPECT_EQ(probes, 2);
}

TEST_F(ConnectionEngineClock, AProbeThatThrowsCountsAsUnreachable) {
    clock = manual;
    start(quietConfig().withConnectionCheckInterval(30s));
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    connectUp(key, 4100);
    // A good probe first makes isAlive true, so the false awaited below can only come from the
    // throwing probe and not from a starting value.
    advance(30s);
    ASSERT_TRUE(runLoopUntil([&] { return probes == 1 && engine->state().isAlive(); }));

    probeThrows = true;
    advance(30s);
    ASSERT_TRUE(runLoopUntil([&] { return probes == 2 && !engine->state().isAlive(); }));
    EXPECT_EQ(engine->state().status(), Status::connected);
    // The failure is an answer, not a fault of the tick.
    EXPECT_TRUE(detachedErrors.empty());
}

TEST_F(ConnectionEngineClock, EachChangeInsideTheQuietTimeStartsItAgain) {
    clock = manual;
    start(quietConfig().withReapplyDelay(1s));
    const auto key = makeKey("k1", {server("a"), server("b")});
    store.put(key);
    connectUp(key, 4100);
    split = SplitTunnelingConfig(SplitTunnelingConfig::Fields{true, false, {"a.exe"}, {}});

    // Scheduled at 0 and again at 999 ms. At 1998 ms the first request alone would have fired at
    // 1000, yet only 999 ms have passed since the second, so there is still one connect call. The
    // reconnect comes at 1999 ms.
    engine->scheduleSplitTunnelingReapply();
    advance(999ms);
    engine->scheduleSplitTunnelingReapply();
    advance(999ms);
    EXPECT_EQ(service.connectCalls.size(), 1u);
    advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return service.connectCalls.size() == 2; }));
    EXPECT_EQ(service.connectCalls[1].split, split);

    // Two requests make one reconnect; the long wait would expose a leftover timer from the first.
    advance(1h);
    EXPECT_EQ(service.connectCalls.size(), 2u);
    EXPECT_EQ(log.count("split reapply: reconnecting to apply per-app rules"), 1u);
}

TEST_F(ConnectionEngineClock, TheConnectedAtTimeIsTheClocksWallTime) {
    clock = manual;
    start();
    const auto key = makeKey("k1", {server("a")});
    store.put(key);
    // Moved between start and connect, so a time taken at start would be 90 s, or 90'000'000
    // microseconds, too early.
    manual->advance(90s);
    connectUp(key, 4100);
    ASSERT_TRUE(engine->state().connectedAt().has_value());
    EXPECT_EQ(engine->state().connectedAt()->microsecondsSinceEpoch(),
              wallStart.microsecondsSinceEpoch() + 90'000'000);
}

}  // namespace
}  // namespace tovra::test
