#include "tovra_vpn/platform/windows/core_process.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/readers/log_redaction.h"
#include "tovra_vpn/platform/windows/vpn_windows_log_tag.h"
#include "tovra_vpn/platform/windows/win32/suspended_start.h"

#include <QStringList>

#include <utility>

namespace tovra {

namespace {
}  // namespace

CoreProcess::CoreProcess(ChildProcesses& children, std::string name, VpnErrorCode startFailure,
                         EndedHandler onEnded)
    : _children(children), _name(std::move(name)), _startFailure(startFailure), _onEnded(std::move(onEnded)) {}

CoreProcess::~CoreProcess() { stop(); }

QCoro::Task<bool> CoreProcess::start(std::string program, std::string configPath, std::string tempFolder,
                                     std::chrono::milliseconds limit) {
    // Recorded before the wait, so a stop meanwhile kills it too.
    QProcess* process = _children.create();
    _process = process;
    _watches.push_back(QObject::connect(process, &QProcess::finished, this, &CoreProcess::onFinished));
    process->setProgram(QString::fromStdString(program));
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), QString::fromStdString(configPath)});
    // Nothing the user's programs can set reaches the elevated core: Xray
    // merges every configuration file in the folder XRAY_LOCATION_CONFDIR names.
    std::string warning;
    process->setProcessEnvironment(ownProcessEnvironment(tempFolder, warning));
    if (!warning.empty()) AppLogger::warning(_name + "'s environment: " + outsideText(warning), kVpnWindowsLogTag);
    *_processInformation = nullptr;
#ifdef Q_OS_WIN
    // Held until it is in the job object, and made inside the start job, so
    // a client that dies before the assignment takes it along; where the
    // start job cannot be used, held only, as before.
    process->setCreateProcessArgumentsModifier(
        [information = _processInformation, inJob = std::make_shared<win32::StartInJob>(),
         name = _name](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= win32::suspendedCreationFlags();
            std::string why;
            arguments->startupInfo =
                static_cast<Q_STARTUPINFO*>(inJob->apply(arguments->flags, arguments->startupInfo, why));
            if (!why.empty()) AppLogger::warning(name + " is made outside the start job: " + outsideText(why), kVpnWindowsLogTag);
            *information = arguments->processInformation;
        });
#endif
    co_return co_await startProcess(process, limit);
}

std::optional<std::string> CoreProcess::resume() {
    // QProcess keeps the process information only while the process runs.
    if (_stopped || !_process || _process->state() != QProcess::Running) return "the process is gone";
    return win32::resumeSuspendedProcess(*_processInformation);
}

std::string CoreProcess::startError() const {
    return _process ? _process->errorString().toStdString() : "the process is gone";
}

void CoreProcess::watchOutput() {
    if (_stopped || !_process) return;
    _watches.push_back(QObject::connect(_process, &QProcess::readyReadStandardError, this,
                                        [this] { onRead(QProcess::StandardError); }));
    _watches.push_back(QObject::connect(_process, &QProcess::readyReadStandardOutput, this,
                                        [this] { onRead(QProcess::StandardOutput); }));
    // What the core printed before the watch began counts too.
    onRead(QProcess::StandardOutput);
    if (!_stopped) onRead(QProcess::StandardError);
}

void CoreProcess::stop() {
    if (_stopped) return;
    _stopped = true;
    for (const auto& watch : _watches) QObject::disconnect(watch);
    _watches.clear();
    _children.release(_process);
    _process = nullptr;
}

void CoreProcess::onRead(QProcess::ProcessChannel channel) {
    if (_stopped || !_process) return;
    const QByteArray bytes =
        channel == QProcess::StandardOutput ? _process->readAllStandardOutput() : _process->readAllStandardError();
    if (const auto fatal = _scanners[channel].feed(bytes)) reportFatal(*fatal);
}

void CoreProcess::onFinished(int exitCode, QProcess::ExitStatus status) {
    if (_stopped || !_process) return;
    // The last output may hold the reason; a "FATAL" in it wins.
    for (auto channel : {QProcess::StandardOutput, QProcess::StandardError}) {
        _process->setReadChannel(channel);
        if (const auto fatal = _scanners[channel].feed(_process->readAll())) {
            reportFatal(*fatal);
            return;
        }
    }
    std::string exit =
        status == QProcess::CrashExit ? std::string("crashed") : "exited with code " + std::to_string(exitCode);
    QString last = _scanners[QProcess::StandardError].lastLine();
    if (const QString& out = _scanners[QProcess::StandardOutput].lastLine(); !out.isEmpty()) last = out;
    // The scanners keep it redacted.
    if (!last.isEmpty()) exit += " (last output: " + last.toStdString() + ")";
    AppLogger::error(_name + " " + outsideText(exit), kVpnWindowsLogTag);
    // The handler may stop this core; nothing here runs after it.
    if (_onEnded) _onEnded(_name + " error: " + exit);
}

void CoreProcess::reportFatal(const QString& chunk) {
    // Core output may quote the configuration: no copy of it travels unredacted.
    const std::string text = redactKeyMaterial(chunk.toStdString(), _secrets);
    AppLogger::error(_name + " FATAL: " + outsideText(text), kVpnWindowsLogTag);
    if (_onEnded) _onEnded(_name + " error: " + text);
}

}  // namespace tovra
