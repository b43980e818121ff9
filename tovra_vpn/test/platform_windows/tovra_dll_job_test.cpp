/*
 * Uses real processes to check the lifetime rule of the job: a process assigned to it ends when
 * the job closes, and others are left alone. Most tests assign children through TovraDll, then
 * destroy it or stop sing-box, and poll until the process is gone. The last ones start a separate
 * client that holds the library and end that client in two ways. Since processes end
 * asynchronously, the waits run for up to five seconds.
 */
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "support/run_task.h"
#include "tovra_dll_standin_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tovra {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the last is sought;
    // the state letter follows after a space. In "12 (sleep) Z" it is at 9, so the letter is at
    // 11.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

// Sleeps for 30 seconds at most, and is killed and reaped when it leaves scope, so a failed test
// leaves no process behind.
class Child {
public:
    explicit Child(const QString& program = QStringLiteral("sleep")) {
        _process.start(program, {QStringLiteral("30")});
        EXPECT_TRUE(_process.waitForStarted()) << program.toStdString();
    }
    ~Child() {
        _process.kill();
        _process.waitForFinished();
    }
    int pid() const { return static_cast<int>(_process.processId()); }
    // A wait of 0 lets QProcess notice an exit without blocking. It returns false for a process
    // already seen to end, so the state is asked as well.
    bool finished() { return _process.waitForFinished(0) || _process.state() == QProcess::NotRunning; }

private:
    QProcess _process;
};

class TovraDllJobTest : public ::testing::Test {
protected:
    test::StandinScript script;
    WinPaths paths{WinPaths::thisProcess()};
    // Held by pointer so that a test can destroy the library wrapper, and with it the job, while
    // its children are still in scope.
    std::unique_ptr<TovraDll> dll = std::make_unique<TovraDll>(paths.nativeLibrary());
};

TEST_F(TovraDllJobTest, ClosingTheJobKillsOnlyTheProcessesInIt) {
    Child inJob;
    Child outside;
    dll->assignToJobObject(inJob.pid());

    // The job closes with the library, as it does when the client ends.
    dll.reset();

    EXPECT_TRUE(test::runLoopUntil([&] { return inJob.finished(); }, 5s));
    // Checked after the other child has died, when a kill that reached too far would have had its
    // chance to show.
    EXPECT_FALSE(outside.finished());
}

TEST_F(TovraDllJobTest, AProcessThatDoesNotExistIsAnError) {
    int pid = 0;
    {
        // The destructor at the end of this block reaps the child, so its id no longer belongs to
        // a process.
        Child ended;
        pid = ended.pid();
    }
    ASSERT_FALSE(running(pid));
    try {
        dll->assignToJobObject(pid);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "AssignToJobObject failed: Error: no process " + std::to_string(pid));
    }
}

TEST_F(TovraDllJobTest, StopSingBoxEndsOnlySingBoxInTheJob) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString singBoxPath = dir.filePath(QStringLiteral("sing-box.exe"));
    // A link gives the ordinary sleep program the name sing-box.exe, so no real core is needed.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), singBoxPath));

    Child singBox(singBoxPath);
    Child xray;
    // Same name but never assigned, while xray is assigned under another name: a process must
    // match on both counts to be stopped.
    Child singBoxOutside(singBoxPath);
    dll->assignToJobObject(singBox.pid());
    dll->assignToJobObject(xray.pid());

    dll->stopSingBox();

    EXPECT_TRUE(test::runLoopUntil([&] { return singBox.finished(); }, 5s));
    EXPECT_FALSE(xray.finished());
    EXPECT_FALSE(singBoxOutside.finished());
}

enum class ClientEnd { killed, exits };

void PrintTo(ClientEnd end, std::ostream* os) { *os << (end == ClientEnd::killed ? "killed" : "exits"); }

class TovraDllClientEndTest : public TovraDllJobTest, public ::testing::WithParamInterface<ClientEnd> {};

// A separate client process loads the library, puts its child into the job
// and ends; the child must not outlive it.
TEST_P(TovraDllClientEndTest, TheJobsChildrenDieWithTheClient) {
    const QString probe = QString::fromStdString(paths.resolve("tovra_native_job_probe"));
    ASSERT_TRUE(QFile::exists(probe)) << probe.toStdString();
    QProcess client;
    client.start(probe, {QString::fromStdString(paths.nativeLibrary())});
    ASSERT_TRUE(client.waitForStarted());
    // Also ends when the client stops, so a probe that fails early is reported at once and not
    // after the full wait.
    ASSERT_TRUE(test::runLoopUntil([&] { return client.canReadLine() || client.state() != QProcess::Running; }, 5s));
    bool ok = false;
    // The probe prints the id of its child as one line; an empty or broken line leaves ok false.
    const qint64 grandchild = client.readLine().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok) << "the probe failed with exit code " << client.exitCode();
    ASSERT_TRUE(running(grandchild));

    if (GetParam() == ClientEnd::killed) {
        // A kill gives the client no chance to clean up, so the child's end cannot depend on a
        // destructor in it.
        client.kill();
    } else {
        // The end of its input is what tells the probe to leave by itself.
        client.closeWriteChannel();
    }
    ASSERT_TRUE(client.waitForFinished(5000));

    // This process is not a child of the test, so it is watched through /proc instead of a
    // QProcess.
    EXPECT_TRUE(test::runLoopUntil([&] { return !running(grandchild); }, 5s));
    // Reached with a live process only after the check above has failed; it keeps the leftover
    // from outliving the test.
    if (running(grandchild)) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ends, TovraDllClientEndTest, ::testing::Values(ClientEnd::killed, ClientEnd::exits),
                         [](const auto& info) { return info.param == ClientEnd::killed ? "Killed" : "Exits"; });

}  // namespace
}  // namespace tovra
