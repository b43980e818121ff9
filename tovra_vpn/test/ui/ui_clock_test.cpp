/*
 * Checks a UI clock that runs on virtual time: callbacks come in due order, go with their context
 * object or with the clock, and coroutine sleeps end on that same time. The fixture's tests have
 * callbacks append numbers to one shared list, advance the manual clock by hand, then compare the
 * list and the count of pending waits. The last test takes the system clock instead, so it runs
 * the event loop until real timers fire.
 */
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "async/start_detached.h"
#include "support/run_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class UiClockTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(manualClockStart());
    // Built from `time`, so it must stay declared after it: members are initialised in declaration
    // order.
    std::unique_ptr<UiClock> clock = std::make_unique<UiClock>(time);
    std::vector<int> ran;
};

TEST_F(UiClockTest, CallsRunWhenDueInDueOrderAndTheTimeIsTheAppClocks) {
    EXPECT_EQ(clock->now(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
    clock->schedule(20ms, nullptr, [&] { ran.push_back(3); });
    clock->schedule(10ms, nullptr, [&] { ran.push_back(1); });
    // Due at the same time: in the order they were asked for.
    clock->schedule(10ms, nullptr, [&] { ran.push_back(2); });
    // A call that asks for another within the same advance sees it run too.
    clock->schedule(15ms, nullptr, [&] {
        // Due at 15 ms, within the advance from 10 to 20, so the inner call falls due at 16 and
        // its 4 comes before the 3 due at 20.
        ran.push_back(0);
        clock->schedule(1ms, nullptr, [&] { ran.push_back(4); });
    });
    time->advance(9ms);
    EXPECT_TRUE(ran.empty());
    time->advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock->now(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'010, Qt::UTC));
    time->advance(10ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 0, 4, 3}));
    EXPECT_EQ(time->pending(), 0u);
}

TEST_F(UiClockTest, AContextThatGoesCancelsItsCallAndTheClocksEndDropsTheRest) {
    auto context = std::make_unique<QObject>();
    QObject kept;
    clock->schedule(10ms, context.get(), [&] { ran.push_back(1); });
    clock->schedule(10ms, &kept, [&] { ran.push_back(2); });
    clock->schedule(30ms, nullptr, [&] { ran.push_back(3); });
    EXPECT_EQ(time->pending(), 3u);
    // Destroying the context must drop its wait at once: the count falls from 3 to 2 before any
    // time passes.
    context.reset();
    EXPECT_EQ(time->pending(), 2u);
    time->advance(10ms);
    EXPECT_EQ(ran, (std::vector<int>{2}));
    // Its views go with the clock: nothing of it runs afterwards.
    clock.reset();
    EXPECT_EQ(time->pending(), 0u);
    time->advance(1h);
    EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST_F(UiClockTest, SleepEndsOnTheAppClocksTime) {
    bool woke = false;
    auto sleeper = [](UiClock& on, bool& done) -> QCoro::Task<void> {
        co_await on.sleep(800ms);
        done = true;
    };
    startDetached(sleeper(*clock, woke), "sleeper");
    time->advance(799ms);
    // One millisecond short of the sleep, the loop gets real time in which a wake-up that came too
    // early would show.
    runLoopFor(20ms);
    EXPECT_FALSE(woke);
    time->advance(1ms);
    EXPECT_TRUE(runLoopUntil([&] { return woke; }));
}

TEST(UiClockSystem, RunsOnQtsTimersAndSkipsAGoneContext) {
    auto context = std::make_unique<QObject>();
    int gone = 0;
    int ran = 0;
    UiClock::system().schedule(1ms, context.get(), [&] { ++gone; });
    context.reset();
    UiClock::system().schedule(1ms, nullptr, [&] { ++ran; });
    UiClock::system().schedule(2ms, nullptr, [&] { ++ran; });
    ASSERT_TRUE(runLoopUntil([&] { return ran == 2; }));
    runLoopFor(20ms);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(ran, 2);
    EXPECT_LE(std::abs(UiClock::system().now().msecsTo(QDateTime::currentDateTime())), 1000);
}

}  // namespace
}  // namespace tovra::test
