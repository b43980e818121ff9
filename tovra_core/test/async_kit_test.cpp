#include "async/error_text.h"
#include "async/in_turns.h"
#include "async/lifetime.h"
#include "async/next_turn.h"
#include "async/pool_threads.h"
#include "async/ordered_delivery.h"
#include "async/start_detached.h"
#include "entities/shared_list.h"
#include "entities/vpn_exception.h"
#include "fakes/call_gate.h"
#include "support/run_task.h"
#include "sink_capture.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;
using tovra::test::runTask;

namespace {

QCoro::Task<int> delayedValue(int value, std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return value;
}

QCoro::Task<void> delayedThrow(std::chrono::milliseconds delay) {
    co_await delayedValue(0, delay);
    throw std::runtime_error("boom");
}

QCoro::Task<void> delayedRethrow(std::exception_ptr error) {
    co_await delayedValue(0, 1ms);
    std::rethrow_exception(error);
}

using tovra::test::SinkCapture;

}  // namespace

TEST(AsyncKit, RunTaskReturnsValueRethrowsAndTimesOut) {
    EXPECT_EQ(runTask(delayedValue(7, 5ms)), 7);
    EXPECT_THROW(runTask(delayedThrow(5ms)), std::runtime_error);
    EXPECT_THROW(runTask(delayedValue(1, 300ms), 50ms), tovra::test::TaskTimeout);
    tovra::test::runLoopFor(400ms);  // let the abandoned task end before the test does
}

TEST(AsyncKit, DetachedTaskRunsToFirstWaitBeforeCallerContinues) {
    std::vector<std::string> order;
    auto task = [](std::vector<std::string>* order) -> QCoro::Task<void> {
        order->push_back("started");
        co_await delayedValue(0, 5ms);
        order->push_back("resumed");
    };
    tovra::startDetached(task(&order), "ordering");
    order.push_back("caller");
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"started", "caller", "resumed"}));
}

TEST(AsyncKit, DetachedTaskExceptionIsReportedNotRethrown) {
    SinkCapture capture;
    tovra::startDetached(delayedThrow(1ms), "refresh");
    tovra::startDetached(delayedValue(3, 1ms), "quiet");
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return !capture.entries.empty(); }));
    tovra::test::runLoopFor(10ms);
    EXPECT_EQ(capture.entries, (std::vector<std::string>{"refresh: boom"}));
}

namespace {

// An owner whose work waits twice on a gate the test controls, writing down
// each step it takes; a step taken after the owner is gone is the fault.
struct GatedOwner {
    GatedOwner(tovra::test::CallGate& gate, std::vector<std::string>& steps, bool throwAtEnd = false)
        : gate(gate), steps(steps), throwAtEnd(throwAtEnd) {}

    tovra::test::CallGate& gate;
    std::vector<std::string>& steps;
    bool throwAtEnd;
    tovra::Lifetime lifetime;

    QCoro::Task<void> work() {
        const auto alive = lifetime.token();
        steps.push_back("start");
        co_await gate.pass();
        if (!alive) co_return;
        steps.push_back("between");
        co_await gate.pass();
        if (!alive) co_return;
        steps.push_back("end");
        if (throwAtEnd) throw std::runtime_error("owner failed");
    }
};

}  // namespace

// Where the owner goes away: before the start, at the first wait, between the waits.
// The log of a detached task says what errorText() says of the same
// exception, as a caught task's message does.
TEST(AsyncKit, DetachedTaskReportsTheTextOfAnyException) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"std::exception", std::make_exception_ptr(std::runtime_error("boom")), "boom"},
        {"VpnException",
         std::make_exception_ptr(tovra::VpnException(tovra::VpnErrorCode::portsUnavailable, "abc")),
         "VpnException(portsUnavailable: abc)"},
        {"not a std::exception", std::make_exception_ptr(42), "unknown error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tovra::errorText(row.error), row.text);
        SinkCapture capture;
        tovra::startDetached(delayedRethrow(row.error), "work");
        ASSERT_TRUE(tovra::test::runLoopUntil([&] { return !capture.entries.empty(); }));
        EXPECT_EQ(capture.entries, (std::vector<std::string>{"work: " + row.text}));
    }
    EXPECT_EQ(tovra::errorText(nullptr), "");
}

TEST(AsyncKit, OwnedDetachedWorkDoesNothingAfterItsOwnerIsGone) {
    struct Row {
        const char* name;
        int releasesBeforeDelete;  // -1: deleted before the start
        std::vector<std::string> steps;
    };
    const std::vector<Row> rows = {
        {"before the start", -1, {}},
        {"at the first wait", 0, {"start"}},
        {"between the waits", 1, {"start", "between"}},
        {"never", 2, {"start", "between", "end"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SinkCapture capture;
        tovra::test::CallGate gate;
        gate.hold();
        std::vector<std::string> steps;
        auto owner = std::make_unique<GatedOwner>(gate, steps);
        auto* raw = owner.get();
        const auto token = owner->lifetime.token();
        if (row.releasesBeforeDelete < 0) owner.reset();
        tovra::startDetached(token, [raw] { return raw->work(); }, "gated work");
        for (int i = 0; i < row.releasesBeforeDelete; ++i) {
            ASSERT_TRUE(tovra::test::runLoopUntil([&] { return gate.waiting() == 1; }));
            gate.release();
            ASSERT_TRUE(tovra::test::runLoopUntil([&] { return gate.waiting() == 1 || steps.size() == 3; }));
        }
        owner.reset();
        EXPECT_FALSE(token.alive());
        gate.hold(false);
        gate.releaseAll();
        tovra::test::runLoopFor(5ms);
        EXPECT_EQ(steps, row.steps);
        EXPECT_TRUE(capture.entries.empty());
    }
}

TEST(AsyncKit, OwnedDetachedWorkLogsItsExceptionAndStartsFromTheOwner) {
    SinkCapture capture;
    tovra::test::CallGate gate;
    std::vector<std::string> steps;
    GatedOwner owner(gate, steps, true);
    tovra::startDetached(owner.lifetime, [&owner] { return owner.work(); }, "failing work");
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return !capture.entries.empty(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "between", "end"}));
    EXPECT_EQ(capture.entries, (std::vector<std::string>{"failing work: owner failed"}));

    // A token of no owner, and an ended lifetime, start nothing.
    int made = 0;
    tovra::startDetached(tovra::Lifetime::Token(), [&made] { return delayedValue(++made, 1ms); }, "orphan");
    owner.lifetime.end();
    tovra::startDetached(owner.lifetime, [&made] { return delayedValue(++made, 1ms); }, "ended");
    EXPECT_EQ(made, 0);
}

// Each step runs behind what the loop had waiting when the step before it
// ended: work a step queues runs before the next step, and nothing runs
// in the call itself.
TEST(AsyncKit, NextTurnRunsBehindWhatIsWaitingAndNotForAGoneContext) {
    std::vector<int> order;
    QObject context;
    auto gone = std::make_unique<QObject>();
    QMetaObject::invokeMethod(&context, [&] { order.push_back(1); }, Qt::QueuedConnection);
    tovra::onNextTurn(&context, [&] { order.push_back(2); });
    tovra::onNextTurn(gone.get(), [&] { order.push_back(3); });
    tovra::onNextTurn(nullptr, [&] { order.push_back(4); });
    order.push_back(0);
    gone.reset();
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return order.size() >= 4; }));
    tovra::test::runLoopFor(10ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4}));
}

TEST(AsyncKit, StepsRunInTurnsBehindWhatTheLoopHasWaiting) {
    QObject context;
    std::vector<std::string> order;
    const auto queueAfter = [&](const std::string& name) {
        QMetaObject::invokeMethod(&context, [&order, name] { order.push_back(name); }, Qt::QueuedConnection);
    };
    tovra::runInTurns(&context, {[&] { order.push_back("step 1"), queueAfter("queued by step 1"); },
                                 [&] { order.push_back("step 2"), queueAfter("queued by step 2"); },
                                 [&] { order.push_back("step 3"); }});
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string>{"step 1", "queued by step 1", "step 2", "queued by step 2", "step 3"}));
}

TEST(AsyncKit, StepsInTurnsStopWhenTheirContextIsGone) {
    QPointer<QObject> context = new QObject;
    std::vector<int> ran;
    tovra::runInTurns(context, {[&] { ran.push_back(1), context->deleteLater(); }, [&] { ran.push_back(2); }});
    ASSERT_TRUE(tovra::test::runLoopUntil([&] { return !context; }));
    tovra::test::runLoopFor(5ms);
    EXPECT_EQ(ran, std::vector<int>{1});

    // Gone before the first turn: none runs; no steps at all is no work.
    auto early = std::make_unique<QObject>();
    tovra::runInTurns(early.get(), {[&] { ran.push_back(3); }});
    early.reset();
    tovra::runInTurns(nullptr, {[&] { ran.push_back(4); }});
    QObject idle;
    tovra::runInTurns(&idle, {});
    tovra::test::runLoopFor(5ms);
    EXPECT_EQ(ran, std::vector<int>{1});
}

// The system's ids of the threads of this process.
std::set<QString> threadsOfThisProcess() {
    const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

// Once they are started, as much work at once as the pool runs starts no
// thread, and they stay. A pool of its own: earlier cases of this process
// may have left threads in the global one, and other threads come and go.
TEST(AsyncKit, PoolThreadsStartedAheadTakeAllTheWorkThePoolRuns) {
    if (threadsOfThisProcess().empty()) GTEST_SKIP() << "no /proc here";
    QThreadPool pool;
    tovra::startPoolThreads(pool);
    const std::set<QString> started = threadsOfThisProcess();
    std::set<QString> firstRound;
    for (int round = 0; round < 2; ++round) {
        std::mutex lock;
        std::set<QString> ran;
        const auto allRunning = std::make_shared<std::latch>(pool.maxThreadCount());
        for (int n = 0; n < pool.maxThreadCount(); ++n) {
            pool.start([allRunning, &lock, &ran] {
                {
                    const std::lock_guard held(lock);
                    ran.insert(QString::number(::gettid()));
                }
                allRunning->arrive_and_wait();
            });
        }
        allRunning->wait();
        EXPECT_EQ(int(ran.size()), pool.maxThreadCount()) << "round " << round;
        for (const QString& thread : ran)
            EXPECT_TRUE(started.contains(thread))
                << "round " << round << " ran on a new thread " << thread.toStdString();
        if (round == 0) firstRound = ran;
        else EXPECT_EQ(ran, firstRound);
    }
    EXPECT_EQ(pool.expiryTimeout(), -1);
}

// However many cores the machine has, a started pool keeps a few threads;
// a pool meant to be smaller stays as it is.
TEST(AsyncKit, StartedPoolKeepsAtMostItsFewThreads) {
    const struct {
        int asked;
        int kept;
    } cases[] = {{tovra::kPoolThreads * 4, tovra::kPoolThreads},
                 {tovra::kPoolThreads, tovra::kPoolThreads},
                 {1, 1}};
    for (const auto& c : cases) {
        QThreadPool pool;
        pool.setMaxThreadCount(c.asked);
        tovra::startPoolThreads(pool);
        EXPECT_EQ(pool.maxThreadCount(), c.kept) << "asked " << c.asked;
    }
}

// The thread each list was freed on, by the items' destructors.
struct FreedOn {
    std::shared_ptr<std::atomic<Qt::HANDLE>> thread;
    FreedOn(std::shared_ptr<std::atomic<Qt::HANDLE>> to) : thread(std::move(to)) {}
    FreedOn(const FreedOn&) = default;
    ~FreedOn() {
        if (thread) thread->store(QThread::currentThreadId());
    }
};

// A key of many thousand servers takes tens of milliseconds to free: the
// copy let go last on the loop hands it to the pool; a short list, or one
// let go elsewhere, goes at once.
TEST(AsyncKit, TheLastCopyOfALongListLetGoOnTheLoopIsFreedOnThePool) {
    tovra::freeLongListsOnThePool();
    const Qt::HANDLE loop = QThread::currentThreadId();
    auto listOf = [](std::size_t count, const std::shared_ptr<std::atomic<Qt::HANDLE>>& freed) {
        return tovra::SharedList<FreedOn>(std::vector<FreedOn>(count, FreedOn(freed)));
    };
    const std::size_t kLong = tovra::shared_lists::kLongList;
    struct Case {
        const char* name;
        std::size_t count;
        bool onAnotherThread;
        bool onThePool;
    };
    for (const Case c : {Case{"a long list on the loop", kLong, false, true},
                         Case{"a short list on the loop", kLong - 1, false, false},
                         Case{"a long list on another thread", kLong, true, false}}) {
        SCOPED_TRACE(c.name);
        auto freed = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        auto list = std::make_unique<tovra::SharedList<FreedOn>>(listOf(c.count, freed));
        tovra::SharedList<FreedOn> copy = *list;
        // The temporaries of the making are gone.
        freed->store(nullptr);
        list.reset();
        // A copy still holds it.
        EXPECT_EQ(freed->load(), nullptr);
        Qt::HANDLE letGoOn = loop;
        if (c.onAnotherThread) {
            std::thread other([&copy, &letGoOn] {
                letGoOn = QThread::currentThreadId();
                copy.clear();
            });
            other.join();
        } else {
            copy.clear();
        }
        QThreadPool::globalInstance()->waitForDone();
        ASSERT_NE(freed->load(), nullptr);
        if (c.onThePool) {
            EXPECT_NE(freed->load(), loop);
        } else {
            EXPECT_EQ(freed->load(), letGoOn);
        }
    }
    tovra::shared_lists::setLongListRelease(nullptr);
}

// Two listeners of one value; the first reacts to 1 by publishing 2 and 3.
// Both must hear 1, 2, 3 in that order, the second too although it comes
// after the reaction.
TEST(AsyncKit, OrderedDeliveryFinishesARoundBeforeAReactionIsHeard) {
    tovra::OrderedDelivery<int> delivery;
    std::vector<std::string> heard;
    std::function<void(int)> deliver = [&](int value) {
        heard.push_back("a" + std::to_string(value));
        if (value == 1) {
            delivery.publish(2, deliver);
            delivery.publish(3, deliver);
            EXPECT_TRUE(delivery.delivering());
        }
        heard.push_back("b" + std::to_string(value));
    };
    delivery.publish(1, deliver);
    EXPECT_FALSE(delivery.delivering());
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST(AsyncKit, OrderedDeliveryStopsWhenAListenerDeletesTheOwner) {
    struct Owner {
        tovra::OrderedDelivery<int> delivery;
    };
    auto owner = std::make_unique<Owner>();
    std::vector<int> heard;
    auto deliver = [&](int value) {
        heard.push_back(value);
        if (value == 1) {
            owner->delivery.publish(2, [&](int v) { heard.push_back(v); });
            owner.reset();
        }
    };
    owner->delivery.publish(1, deliver);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(heard, (std::vector<int>{1}));
}

TEST(AsyncKit, OrderedDeliveryThrowingListenerReachesTheCallerAndLeavesNoRoundOpen) {
    tovra::OrderedDelivery<int> delivery;
    std::vector<int> heard;
    auto deliver = [&](int value) {
        heard.push_back(value);
        if (value == 1) {
            delivery.publish(2, [](int) {});
            throw std::runtime_error("listener failed");
        }
    };
    EXPECT_THROW(delivery.publish(1, deliver), std::runtime_error);
    EXPECT_FALSE(delivery.delivering());
    // The change queued before the failure goes with the next round, ahead of it.
    delivery.publish(3, deliver);
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
}
