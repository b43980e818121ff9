/*
 * Tests how the outcome of a task reaches whoever awaits it: caught() turns a value or an
 * exception into an object, and firstOf() races a task against a limit. Small coroutines end with
 * a value or an exception, some of them at a moment the test picks through a CallGate, and the
 * limit comes only when the ManualClock is advanced. In the race, watch() runs detached and leaves
 * what it saw in a shared Seen, while SinkCapture collects what detached tasks report. The loop
 * has to run between the steps, as the coroutines resume on it.
 */
#include "async/caught.h"
#include "async/first_of.h"
#include "async/start_detached.h"
#include "entities/vpn_exception.h"
#include "fakes/call_gate.h"
#include "support/run_task.h"
#include "sink_capture.h"
#include "testing/manual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using tovra::Caught;
using tovra::caught;
using tovra::firstOf;
using tovra::test::CallGate;
using tovra::test::ManualClock;
using tovra::test::runLoopFor;
using tovra::test::runLoopUntil;
using tovra::test::runTask;

namespace {

// The flag is shared because the task may go on after its caller has stopped waiting. An exception
// released through the gate skips the assignment, so the flag stays false.
QCoro::Task<int> gated(CallGate& gate, int value, std::shared_ptr<bool> ended) {
    co_await gate.pass();
    *ended = true;
    co_return value;
}

QCoro::Task<void> throwing(std::exception_ptr error) {
    // Going through the loop once makes the exception come out of a resumed coroutine, not out of
    // the first call.
    co_await tovra::test::YieldToLoop{};
    std::rethrow_exception(error);
}

QCoro::Task<int> throwingInt(std::exception_ptr error) {
    co_await throwing(std::move(error));
    co_return 0;
}

using tovra::test::SinkCapture;

// What the racing caller saw, once it resumed.
struct Seen {
    bool done = false;
    std::optional<int> value;
    std::string error;
};

// Keeps the outcomes apart: a reached limit leaves both value and error empty, while an exception
// leaves its text in error.
QCoro::Task<void> watch(QCoro::Task<std::optional<int>> race, std::shared_ptr<Seen> seen) {
    auto result = co_await caught(std::move(race));
    if (result) {
        seen->value = *result;
    } else {
        seen->error = result.message();
    }
    // Set last, so a test that waits for done finds value and error already filled in.
    seen->done = true;
}

}  // namespace

TEST(AsyncOutcome, CaughtHoldsTheValueOrTheExceptionsText) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"std::exception", std::make_exception_ptr(std::runtime_error("store failed")), "store failed"},
        {"VpnException", std::make_exception_ptr(tovra::VpnException(tovra::VpnErrorCode::unknown, "abc")),
         tovra::VpnException(tovra::VpnErrorCode::unknown, "abc").toString()},
        {"not a std::exception", std::make_exception_ptr(42), "unknown error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Caught<int> failed = runTask(caught(throwingInt(row.error)));
        EXPECT_FALSE(failed.ok());
        EXPECT_FALSE(static_cast<bool>(failed));
        // Equal exception pointers mean the same exception object, so the original can still be
        // rethrown from the result.
        EXPECT_EQ(failed.error(), row.error);
        EXPECT_EQ(failed.message(), row.message);
        const Caught<void> failedVoid = runTask(caught(throwing(row.error)));
        EXPECT_FALSE(failedVoid.ok());
        EXPECT_EQ(failedVoid.message(), row.message);
    }

    CallGate gate;
    auto ended = std::make_shared<bool>(false);
    // This gate was never told to hold, so the task gets through without a release.
    Caught<int> ok = runTask(caught(gated(gate, 7, ended)));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(ok.message(), "");
    // Called on an rvalue, so it comes after the other checks of ok.
    EXPECT_EQ(std::move(ok).valueOr(-1), 7);
    EXPECT_EQ(runTask(caught(throwingInt(std::make_exception_ptr(std::runtime_error("x"))))).valueOr(-1), -1);
}

// The task against the limit on a manual clock: each row says which ends
// first and how, what the caller sees, and what reaches the detached log.
TEST(AsyncOutcome, FirstOfGivesTheTaskUntilItsLimitAndLetsItFinishAfter) {
    enum class Ends { taskAtOnce, taskFirst, taskThrowsFirst, limitFirst, limitThenTaskThrows };
    struct Row {
        const char* name;
        Ends ends;
        std::optional<int> value;
        std::string error;
        std::vector<std::string> logged;
    };
    const std::vector<Row> rows = {
        {"task ends at once", Ends::taskAtOnce, 7, "", {}},
        {"task ends first", Ends::taskFirst, 7, "", {}},
        {"task throws first", Ends::taskThrowsFirst, std::nullopt, "refresh failed", {}},
        {"limit first", Ends::limitFirst, std::nullopt, "", {}},
        {"task throws after the limit", Ends::limitThenTaskThrows, std::nullopt, "", {"refreshKey: refresh failed"}},
    };
    const auto limit = 10s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SinkCapture sink;
        ManualClock clock;
        CallGate gate;
        // Only the first row leaves the gate open; in the others the task waits in pass() until it
        // is released.
        gate.hold(row.ends != Ends::taskAtOnce);
        auto ended = std::make_shared<bool>(false);
        auto seen = std::make_shared<Seen>();
        // The race starts within this call, so the clock advances below count from its beginning.
        tovra::startDetached(watch(firstOf(gated(gate, 7, ended), clock, limit, "refreshKey"), seen), "watch");

        switch (row.ends) {
            case Ends::taskAtOnce:
                break;
            case Ends::taskFirst:
                // Just short of the limit the task still has its turn.
                clock.advance(limit - 1ms);
                // At 9999 of 10000 ms, running the loop gives a limit that fired too early the
                // chance to show up in done.
                runLoopFor(5ms);
                EXPECT_FALSE(seen->done);
                gate.release();
                break;
            case Ends::taskThrowsFirst:
                // The clock stands still in this row, so the limit cannot end the race.
                gate.release(std::make_exception_ptr(std::runtime_error("refresh failed")));
                break;
            case Ends::limitFirst:
            case Ends::limitThenTaskThrows:
                clock.advance(limit - 1ms);
                runLoopFor(5ms);
                EXPECT_FALSE(seen->done);
                // 9999 + 1 gives 10000 ms: reaching the limit exactly is enough to end the race.
                clock.advance(1ms);
                break;
        }
        ASSERT_TRUE(runLoopUntil([&] { return seen->done; }));
        EXPECT_EQ(seen->value, row.value);
        EXPECT_EQ(seen->error, row.error);
        // Settled either way: the limit is no longer scheduled.
        EXPECT_EQ(clock.pending(), 0u);

        // The limit does not stop the task: it runs to its end by itself.
        if (row.ends == Ends::limitFirst) {
            // The caller already has its answer while the task still waits at the gate.
            EXPECT_FALSE(*ended);
            gate.release();
            ASSERT_TRUE(runLoopUntil([&] { return *ended; }));
        }
        if (row.ends == Ends::limitThenTaskThrows) {
            // The caller has stopped waiting, so the exception goes to the log under the name
            // given to firstOf(), as "refreshKey: refresh failed".
            gate.release(std::make_exception_ptr(std::runtime_error("refresh failed")));
            ASSERT_TRUE(runLoopUntil([&] { return !sink.entries.empty(); }));
        }
        // Leaves time for a stray report to arrive, which matters most for the rows that expect an
        // empty log.
        runLoopFor(5ms);
        // A late end changes nothing the caller saw.
        EXPECT_EQ(seen->value, row.value);
        EXPECT_EQ(sink.entries, row.logged);
    }
}
