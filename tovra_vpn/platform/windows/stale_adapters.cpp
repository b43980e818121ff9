/*
 * Counts and removes leftover tunnel adapters by running PowerShell scripts as child processes.
 * Both operations go through run(), which starts the process, collects its output under a time
 * limit and a size cap, and releases it; the result then goes to failureText() for a warning.
 * Failures stay in the log: a count that could not be completed is 0, and a removal reports
 * nothing to its caller.
 */
#include "tovra_vpn/platform/windows/stale_adapters.h"

#include "async/signal_wait.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/readers/adapter_count.h"
#include "tovra_vpn/platform/windows/vpn_windows_log_tag.h"

#include <QElapsedTimer>
#include <QPointer>

#include <utility>

namespace tovra {

namespace {


// Uses the same device filter as the removal script; the two must change together, or the count no
// longer describes what would be removed.
constexpr char kCountScript[] =
    "(Get-PnpDevice | Where-Object { $_.Name -match \"sing-tun Tunnel\" -and $_.Status -eq \"Unknown\"}).Count";
// -Wait makes the script stay with each pnputil call until it ends, so the time limit covers all
// the removals together.
constexpr char kRemoveScript[] =
    "foreach ($dev in (Get-PnpDevice | Where-Object { $_.Name -match \"sing-tun Tunnel\" -and $_.Status -eq "
    "\"Unknown\" })) { Start-Process pnputil -ArgumentList \"/remove-device\", \"$($dev.InstanceId)\" "
    "-NoNewWindow -Wait}";

// Each output stream of a script; the scripts print a number or nothing.
constexpr qsizetype kMaxScriptOutput = 64 * 1024;

}  // namespace

// What one run left behind. The exit code and status are filled in only when the process ended by
// itself under the output cap; until then they hold the values of a normal exit, so the flags must
// be looked at first.
struct StaleAdapters::ScriptResult {
    bool started = false;
    bool timedOut = false;
    // Stopped at the output cap.
    bool overflowed = false;
    QString error;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QByteArray output;
    QByteArray errorOutput;

    // The failure text for a warning, or empty when PowerShell ran through.
    std::string failureText(std::chrono::milliseconds limit) const {
        // The order matters: a process that did not start, or was stopped, has no exit code of its
        // own, and the default 0 would pass for success.
        if (!started) return error.toStdString();
        if (overflowed) return "PowerShell printed more than " + std::to_string(kMaxScriptOutput) + " bytes";
        if (timedOut) return "timed out after " + std::to_string(limit.count()) + " ms";
        if (exitStatus != QProcess::NormalExit) return "PowerShell crashed";
        if (exitCode != 0)
            return "PowerShell exited with code " + std::to_string(exitCode) + ": " +
                   QString::fromUtf8(errorOutput).trimmed().toStdString();
        return {};
    }
};

StaleAdapters::StaleAdapters(ChildProcesses& children, std::function<std::string()> powerShell, Limits limits)
    : _children(children), _powerShell(std::move(powerShell)), _limits(limits) {}

QCoro::Task<int> StaleAdapters::count() {
    // The limit is copied so that the same value serves the run and the warning without reading
    // the member after the wait.
    const auto limit = _limits.count;
    const ScriptResult result = co_await run(kCountScript, limit);
    if (const std::string failure = result.failureText(limit); !failure.empty())
        AppLogger::warning("getQuantityUnknownAdapters error: " + outsideText(failure), kVpnWindowsLogTag);
    // A script that ran to its end tells the count on its output, whatever its exit code.
    if (!result.started || result.timedOut || result.overflowed) co_return 0;
    co_return adapterCountFromOutput(result.output);
}

QCoro::Task<void> StaleAdapters::removeAll() {
    const auto limit = _limits.removal;
    const ScriptResult result = co_await run(kRemoveScript, limit);
    if (const std::string failure = result.failureText(limit); !failure.empty())
        AppLogger::warning("deleteUnknownAdapters error: " + outsideText(failure), kVpnWindowsLogTag);
}

QCoro::Task<StaleAdapters::ScriptResult> StaleAdapters::run(const char* script, std::chrono::milliseconds limit) {
    ScriptResult result;
    // Taken before the first wait, so the rest of the coroutine works through locals and does not
    // go back to the object's members.
    ChildProcesses& children = _children;
    QProcess* process = children.create();
    process->setProgram(QString::fromStdString(_powerShell()));
    // No pipeline input either: its standard input is never read.
    process->setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                           QStringLiteral("-InputFormat"), QStringLiteral("None"), QString::fromUtf8(script)});
    // It runs elevated: no PSModulePath or PATH of the user's decides which
    // module or pnputil it loads.
    std::string warning;
    process->setProcessEnvironment(ownProcessEnvironment({}, warning));
    if (!warning.empty()) AppLogger::warning("PowerShell's environment: " + outsideText(warning), kVpnWindowsLogTag);
    // The process can be destroyed while this coroutine is suspended. The guard turns null then,
    // and it is checked after each wait before the raw pointer is used again.
    QPointer<QProcess> guard(process);
    QElapsedTimer clock;
    // Started before the launch, so starting and running share one limit: of 10 s, a launch that
    // takes 3 s leaves 7 s for the script.
    clock.start();
    result.started = co_await startProcess(process, limit);
    if (!guard) co_return result;
    if (!result.started) {
        result.error = process->errorString();
        // A launch that failed has left the Starting state; one still in it simply ran out of
        // time.
        result.timedOut = process->state() == QProcess::Starting;
        children.release(process);
        co_return result;
    }
    // Output is taken as it comes, so a flood is noticed at the cap instead
    // of being held whole until the script ends.
    auto drain = [&] {
        for (auto [channel, buffer] : {std::pair{QProcess::StandardOutput, &result.output},
                                       std::pair{QProcess::StandardError, &result.errorOutput}}) {
            process->setReadChannel(channel);
            // Asks for at most one byte beyond the cap: 65536 bytes are accepted, and the 65537th
            // marks the overflow. read() serves only the selected channel, hence the switch before
            // it.
            const QByteArray bytes = process->read(kMaxScriptOutput + 1 - buffer->size());
            buffer->append(bytes);
            if (buffer->size() > kMaxScriptOutput) result.overflowed = true;
        }
    };
    // Wakes on output, exit, destruction or the deadline and then looks at the state afresh, so it
    // does not matter which of them ended the wait.
    while (!result.overflowed && process->state() != QProcess::NotRunning) {
        const auto left = limit - std::chrono::milliseconds(clock.elapsed());
        if (left <= std::chrono::milliseconds(0)) break;
        SignalWait wait;
        wait.on(process, &QProcess::finished)
            .on(process, &QProcess::readyReadStandardOutput)
            .on(process, &QProcess::readyReadStandardError)
            .on(process, &QObject::destroyed)
            .deadline(left);
        co_await wait.ended();
        if (!guard) co_return result;
        drain();
    }
    // Overflow takes precedence over the time limit; a process still running without it can only
    // have used up its time. Either way it is released here and its exit code is not read.
    if (result.overflowed || process->state() != QProcess::NotRunning) {
        result.timedOut = !result.overflowed;
        children.release(process);
        co_return result;
    }
    // Picks up output not yet read, including that of a script which finished before the loop was
    // entered. An overflow found only now still reaches the caller through the flag.
    drain();
    // Exit details are copied before the process is given back.
    result.exitCode = process->exitCode();
    result.exitStatus = process->exitStatus();
    children.release(process);
    co_return result;
}

}  // namespace tovra
