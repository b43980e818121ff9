// Two events that end one wait arrive in the same pass of the event loop:
// the loop is held by a posted call that sleeps across the deadline.
#include "vpn_service_fixture.h"

#include <QCoreApplication>
#include <QFile>

#include <thread>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class VpnServiceCoincidenceTest : public VpnServiceFixture {
protected:
    // Posts `first` and then holds the loop for `hold`, so that whatever
    // `first` set off and every deadline within `hold` are seen together.
    static void holdLoop(std::chrono::milliseconds hold, std::function<void()> first = {}) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [hold, first = std::move(first)] {
                if (first) first();
                std::this_thread::sleep_for(hold);
            },
            Qt::QueuedConnection);
    }
};

TEST_F(VpnServiceCoincidenceTest, SettleDeadlineAndCleanUpInOnePass) {
    for (const bool byFatal : {false, true}) {
        SCOPED_TRACE(byFatal ? "a fatal line" : "a disconnect");
        _service.reset();
        _events.clear();
        QFile::remove(QString::fromStdString(path("trigger")));
        if (byFatal) cue("TOVRA_XRAY", "fatal", "stderr", "FATAL[0000] gone\n", true);
        auto settings = fastSettings();
        settings.startSettle = 200ms;
        auto& vpn = service(settings);
        const int assigned = nativeCalls("AssignToJobObject");
        auto connect = startConnect(vpn);
        // Both cores are in the job object: the connect waits for the settle deadline.
        ASSERT_TRUE(runLoopUntil([&] { return nativeCalls("AssignToJobObject") >= assigned + 2 || connect.done(); }, 10s));
        ASSERT_FALSE(connect.done());

        std::optional<PendingTask<void>> disconnect;
        // The clean-up starts in the same pass as the deadline: from the
        // disconnect inside the held call, or from the core's output that
        // arrives while the loop is held.
        holdLoop(400ms, [&] {
            if (byFatal) {
                fireTrigger();
            } else {
                disconnect.emplace(startTask(vpn.disconnect()));
            }
        });
        ASSERT_TRUE(runLoopUntil([&] { return connect.done() && (byFatal || (disconnect && disconnect->done())); }, 10s));
        if (!byFatal) {
            EXPECT_FALSE(connect.threw());
        }
        ASSERT_TRUE(runLoopUntil([&] { return hasStatus("DISCONNECTED"); }));
        EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
        runTask(this->service().disconnect(), 10s);
        setEnv("TOVRA_XRAY_ACTION", "");
    }
}

TEST_F(VpnServiceCoincidenceTest, PowerShellEndsInThePassOfItsTimeOut) {
    setEnv("TOVRA_PWSH_COUNT", "1");
    auto settings = fastSettings();
    // Room for a slow start of the stand-in; the hold then covers the rest of the limit.
    settings.adapterCountTimeout = 2s;
    auto& vpn = service(settings);
    auto connect = startConnect(vpn);
    // The stand-in prints its count and ends at once, while the loop is held.
    ASSERT_TRUE(runLoopUntil([&] { return !records("PowerShell", "count").empty(); }, 10s));
    holdLoop(2500ms);

    ASSERT_TRUE(runLoopUntil([&] { return connect.done(); }, 10s));
    connect.rethrow();
    ASSERT_TRUE(runLoopUntil([&] { return hasStatus("CONNECTED"); }));
    EXPECT_TRUE(runLoopUntil([&] { return vpn.liveProcessCount() == 2; })) << "the count's PowerShell is released";
    runTask(vpn.disconnect(), 10s);
    EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
}

TEST_F(VpnServiceCoincidenceTest, ControlApiAnswerAndItsTimeOutInOnePass) {
    auto settings = fastSettings();
    settings.controlApiTimeout = 200ms;
    auto& vpn = service(settings);
    connectOk(vpn);
    auto reset = startTask(vpn.resetActiveConnections());
    holdLoop(400ms);
    ASSERT_TRUE(runLoopUntil([&] { return reset.done(); }, 10s));
    reset.rethrow();
    runTask(vpn.disconnect(), 10s);
    EXPECT_TRUE(runLoopUntil([&] { return allGone(); }));
}

}  // namespace
}  // namespace tovra::test
