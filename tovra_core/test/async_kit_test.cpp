#include "async/start_detached.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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

struct SinkCapture {
    std::vector<std::string> entries;
    SinkCapture() {
        tovra::setDetachedErrorSink([this](std::string_view what, std::string_view error) {
            entries.push_back(std::string(what) + ": " + std::string(error));
        });
    }
    ~SinkCapture() { tovra::setDetachedErrorSink({}); }
};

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
