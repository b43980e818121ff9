/*
 * Exercises an awaitable that ends when a connected signal fires or its deadline passes, and
 * yields true for the signal and false for the deadline. Bell emits on request, waitFor wraps one
 * wait in a coroutine and counts how often it goes on, and holdLoop blocks the event loop so that
 * several events fall due in one pass. Results reach the test through a shared optional that stays
 * empty until the coroutine has finished. The tests run the loop themselves, so queued calls and
 * timers act only while a helper is running it.
 */
#include "async/signal_wait.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tovra::SignalWait;
using tovra::test::runLoopFor;
using tovra::test::runLoopUntil;
using tovra::test::runTask;

namespace {

// Something that emits on command; QObject::destroyed stands in for a second signal.
class Bell : public QObject {
    Q_OBJECT
public:
    void ring() { Q_EMIT rang(); }
    void ringWith(int n) { Q_EMIT rangWith(n); }
Q_SIGNALS:
    void rang();
    void rangWith(int n);
};

// The wait lives in the coroutine frame and ends with it. The counter goes up after the co_await,
// so it counts resumptions; both pointers must stay valid until the task is done.
QCoro::Task<bool> waitFor(Bell* bell, std::chrono::milliseconds deadline, int* resumed) {
    SignalWait wait;
    wait.on(bell, &Bell::rang).on(bell, &Bell::rangWith).deadline(deadline);
    const bool bySignal = co_await wait.ended();
    ++*resumed;
    co_return bySignal;
}

// Holds the loop in one posted call: `first` runs, then the call sleeps.
void holdLoop(std::chrono::milliseconds hold, std::function<void()> first) {
    // Queued, so the hold starts on a later pass of the loop and not inside the caller. The sleep
    // is on the loop's own thread, so timers that fall due meanwhile wait for it to end.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [hold, first = std::move(first)] {
            first();
            std::this_thread::sleep_for(hold);
        },
        Qt::QueuedConnection);
}

}  // namespace

TEST(SignalWait, EndsBySignalOrByDeadline) {
    Bell bell;
    int resumed = 0;
    // Queued so that the emission comes once runTask drives the loop, after the wait has been set
    // up.
    QMetaObject::invokeMethod(&bell, [&] { bell.ringWith(3); }, Qt::QueuedConnection);
    EXPECT_TRUE(runTask(waitFor(&bell, 10s, &resumed)));
    EXPECT_FALSE(runTask(waitFor(&bell, 5ms, &resumed)));
    EXPECT_EQ(resumed, 2);
}

TEST(SignalWait, ASignalBeforeTheAwaitEndsItAtOnce) {
    Bell bell;
    auto task = [](Bell* bell) -> QCoro::Task<bool> {
        SignalWait wait;
        wait.on(bell, &Bell::rang).deadline(10s);
        bell->ring();
        co_return co_await wait.ended();
    };
    EXPECT_TRUE(runTask(task(&bell), 1s));
}

TEST(SignalWait, TwoEventsInOnePassResumeOnce) {
    struct Row {
        const char* name;
        int rings;
        bool signalFirst;
    };
    for (const Row row : {Row{"signal, then deadline", 1, true}, Row{"deadline, then signal", 1, false},
                          Row{"two signals and the deadline", 2, true}}) {
        SCOPED_TRACE(row.name);
        auto bell = std::make_unique<Bell>();
        int resumed = 0;
        // Empty means still waiting, which a plain bool could not tell from an ended deadline. The
        // coroutine holds its own shared pointer.
        auto outcome = std::make_shared<std::optional<bool>>();
        // Everything goes in as parameters, which are copied into the coroutine frame; captures
        // would die with this temporary lambda.
        auto keeper = [](Bell* bell, int* resumed, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await waitFor(bell, 50ms, resumed);
        }(bell.get(), &resumed, outcome);
        Bell* raw = bell.get();
        // The deadline passes while the loop is held; the signal comes in the same pass.
        holdLoop(150ms, [raw, row] {
            if (row.signalFirst)
                for (int i = 0; i < row.rings; ++i) raw->ring();
        });
        // Due just after the deadline: the loop sees both in the pass after the hold.
        if (!row.signalFirst) QTimer::singleShot(60ms, Qt::PreciseTimer, raw, [raw] { raw->ring(); });
        ASSERT_TRUE(runLoopUntil([&] { return outcome->has_value(); }, 5s));
        // Runs the loop a little longer, so that a second resumption would show in the count.
        runLoopFor(20ms);
        EXPECT_EQ(resumed, 1);
        // The event that came first decides the result, so signalFirst is also the expected value.
        EXPECT_EQ(**outcome, row.signalFirst);
    }
}

TEST(SignalWait, TheSenderGoingAwayDuringTheWaitIsNoHarm) {
    auto bell = std::make_unique<Bell>();
    int resumed = 0;
    auto outcome = std::make_shared<std::optional<bool>>();
    auto keeper = [](Bell* bell, int* resumed, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
        SignalWait wait;
        wait.on(bell, &Bell::rang).on(bell, &QObject::destroyed).deadline(10s);
        *out = co_await wait.ended();
        ++*resumed;
    }(bell.get(), &resumed, outcome);
    // The posted call deletes the bell, so the unique_ptr has to give it up first.
    Bell* raw = bell.release();
    holdLoop(0ms, [raw] {
        raw->ring();
        delete raw;
    });
    ASSERT_TRUE(runLoopUntil([&] { return outcome->has_value(); }, 5s));
    runLoopFor(20ms);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(**outcome);
}

#include "async_signal_wait_test.moc"
