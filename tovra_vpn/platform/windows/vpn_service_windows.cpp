#include "platform/windows/vpn_service_windows.h"

#include "async/start_detached.h"
#include "config/sing_box_config_builder.h"
#include "config/xray_config_builder.h"
#include "core/utils/app_logger.h"
#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "platform/vpn_status_event.h"
#include "platform/windows/log_redaction.h"
#include "platform/windows/network_utils.h"
#include "platform/windows/tovra_dll.h"
#include "platform/windows/win_paths.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tovra {

namespace {

constexpr char kSingBoxName[] = "sing-box";
constexpr char kXrayName[] = "xray";

constexpr char kCountScript[] =
    "(Get-PnpDevice | Where-Object { $_.Name -match \"sing-tun Tunnel\" -and $_.Status -eq \"Unknown\"}).Count";
constexpr char kRemoveScript[] =
    "foreach ($dev in (Get-PnpDevice | Where-Object { $_.Name -match \"sing-tun Tunnel\" -and $_.Status -eq "
    "\"Unknown\" })) { Start-Process pnputil -ArgumentList \"/remove-device\", \"$($dev.InstanceId)\" "
    "-NoNewWindow -Wait}";

// A partial line longer than this is cut to its end, so a "FATAL" split
// across two reads is still found without keeping unbounded output.
constexpr qsizetype kMaxPendingChars = 4096;
constexpr qsizetype kMaxRememberedLine = 512;

// Looks for "FATAL" in one output stream of a core, also where two reads
// split the word or a multi-byte character.
class FatalScanner {
public:
    // The text to report when this read completes a chunk with "FATAL".
    std::optional<QString> feed(const QByteArray& bytes) {
        const QString text = pending_ + decoder_.decode(bytes);
        rememberLastLine(text);
        if (text.contains(QLatin1String("FATAL"))) {
            pending_.clear();
            return text;
        }
        const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'));
        pending_ = lineBreak >= 0 ? text.mid(lineBreak + 1) : text;
        if (pending_.size() > kMaxPendingChars) pending_ = pending_.right(4);
        return std::nullopt;
    }

    const QString& lastLine() const { return lastLine_; }

private:
    void rememberLastLine(const QString& text) {
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString line = it->trimmed();
            if (line.isEmpty()) continue;
            lastLine_ = line.left(kMaxRememberedLine);
            return;
        }
    }

    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString pending_;
    QString lastLine_;
};

}  // namespace

// Something to await: QProcess's own signals carry a private tag that
// QCoro's signal awaiter cannot pass on.
class Wakeup : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void woke();
};

namespace {

// Unlike QCoro's start(), this also ends at once when the program cannot be
// run, instead of waiting out the whole limit.
QCoro::Task<bool> startProcess(QProcess* process, std::chrono::milliseconds limit) {
    QPointer<QProcess> guard(process);
    Wakeup wakeup;
    QObject::connect(process, &QProcess::stateChanged, &wakeup, &Wakeup::woke);
    QTimer::singleShot(limit, &wakeup, &Wakeup::woke);
    QElapsedTimer clock;
    clock.start();
    process->start(QIODevice::ReadOnly);
    while (guard && guard->state() == QProcess::Starting && clock.elapsed() < limit.count())
        co_await qCoro(&wakeup, &Wakeup::woke);
    co_return guard && guard->state() == QProcess::Running;
}

// At least `period`: QCoro's sleep uses a coarse timer that may end early.
QCoro::Task<void> preciseSleep(std::chrono::milliseconds period) {
    Wakeup wakeup;
    QTimer::singleShot(period, Qt::PreciseTimer, &wakeup, &Wakeup::woke);
    co_await qCoro(&wakeup, &Wakeup::woke);
}

constexpr std::chrono::milliseconds kCoreStartLimit{30000};

std::string randomSecret() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words))).toHex().toStdString();
}

}  // namespace

// One connect's tunnel: its processes, their watches and its ports. Ended
// once its clean-up began; concurrent clean-ups of one run share the first.
class VpnRun : public QObject {
    Q_OBJECT
public:
    QPointer<QProcess> singBox;
    QPointer<QProcess> xray;
    std::vector<QMetaObject::Connection> watches;
    std::map<QProcess*, std::array<FatalScanner, 2>> scanners;
    std::optional<int> apiPort;
    std::optional<int> socksPort;
    std::optional<int> controlApiPort;
    std::string secret;
    bool ending = false;
    bool cleaned = false;
    // Set when a core ended the run: what connect throws while still running.
    std::optional<VpnException> failure;

Q_SIGNALS:
    // Clean-up began: a wait of the run's connect ends early.
    void interrupted();
    void cleanedUp();
};

struct VpnServiceWindows::ScriptResult {
    bool started = false;
    bool timedOut = false;
    QString error;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QByteArray output;
    QByteArray errorOutput;

    // The failure text for a warning, or empty when PowerShell ran through.
    std::string failureText(std::chrono::milliseconds limit) const {
        if (!started) return error.toStdString();
        if (timedOut) return "timed out after " + std::to_string(limit.count()) + " ms";
        if (exitStatus != QProcess::NormalExit) return "PowerShell crashed";
        if (exitCode != 0)
            return "PowerShell exited with code " + std::to_string(exitCode) + ": " +
                   QString::fromUtf8(errorOutput).trimmed().toStdString();
        return {};
    }
};

VpnServiceWindows::VpnServiceWindows(VpnServiceWindowsSettings settings, QObject* parent)
    : VpnService(parent), settings_(settings) {}

VpnServiceWindows::~VpnServiceWindows() {
    // The end of the service's life: the only place that waits for a child.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(2000);
    }
}

QCoro::Task<bool> VpnServiceWindows::prepareConnect() { co_return true; }

QCoro::Task<bool> VpnServiceWindows::checkVpnPermission() { co_return true; }

QCoro::Task<void> VpnServiceWindows::saveManualPin() { co_return; }
QCoro::Task<void> VpnServiceWindows::restoreVpnState() { co_return; }
QCoro::Task<void> VpnServiceWindows::saveStandaloneConfig() { co_return; }
QCoro::Task<void> VpnServiceWindows::removeStandaloneConfig() { co_return; }

std::optional<int> VpnServiceWindows::apiPort() const { return run_ ? run_->apiPort : std::nullopt; }
std::optional<int> VpnServiceWindows::socksPort() const { return run_ ? run_->socksPort : std::nullopt; }
std::optional<int> VpnServiceWindows::controlApiPort() const {
    return run_ ? run_->controlApiPort : std::nullopt;
}

int VpnServiceWindows::liveProcessCount() const {
    return int(findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size());
}

void VpnServiceWindows::_emitStatus(QVariantMap event) {
    // Listeners hear of it on the loop, never inside the call that emits.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { Q_EMIT statusEvent(event); }, Qt::QueuedConnection);
}

QCoro::Task<void> VpnServiceWindows::connect(ConnectMode, VpnKey key, SplitTunnelingConfig split) {
    const std::uint64_t generation = ++generation_;

    if (run_) {
        co_await _cleanup(run_);
        co_await preciseSleep(settings_.reconnectPause);
        if (co_await _abandoned(generation, nullptr)) co_return;
    }

    const std::vector<int> ports = co_await NetworkUtils::findFreePorts();
    if (co_await _abandoned(generation, nullptr)) co_return;
    if (ports.size() < std::size_t(NetworkUtils::kPortsPerRun)) throw VpnException(VpnErrorCode::portsUnavailable);
    auto run = std::make_shared<VpnRun>();
    run->apiPort = ports[0];
    run->socksPort = ports[1];
    run->controlApiPort = ports[2];
    run->secret = randomSecret();
    run_ = run;
    // A connect that throws before starting anything leaves no run behind.
    auto forgetUnstarted = [this, &run] {
        if (run_ == run) run_.reset();
    };

    std::string runtime;
    try {
        runtime = co_await WinPaths::dataDir();
    } catch (...) {
        forgetUnstarted();
        throw;
    }
    if (co_await _abandoned(generation, run)) co_return;
    const std::string xrayConfig = WinPaths::join(runtime, "xrayconfig.json");
    const std::string singBoxConfig = WinPaths::join(runtime, "singconfig.json");
    const std::string singBoxLog = WinPaths::join(runtime, "sing-box.log");

    try {
        const auto warn = [](const std::string& message) { AppLogger::warning(message, kLogTag); };
        _saveConfig(xrayConfig,
                    XrayConfigBuilder::build(*run->apiPort, *run->socksPort, key, settings_.probeUrl, warn));
        _saveConfig(singBoxConfig, SingBoxConfigBuilder::build(singBoxLog, *run->controlApiPort, split,
                                                               *run->socksPort, run->secret));
    } catch (...) {
        forgetUnstarted();
        throw VpnException(VpnErrorCode::configWriteFailed, errorText(std::current_exception()));
    }

    const int staleAdapters = co_await _getQuantityUnknownAdapters();
    if (co_await _abandoned(generation, run)) co_return;
    if (staleAdapters < 3) {
        co_await _deleteUnknownAdapters();
        if (co_await _abandoned(generation, run)) co_return;
    }

    _emitStatus({{"status", VpnStatusEvent::kConnecting}});

    if (!co_await _startCore(generation, run, true, WinPaths::singBoxExe(), singBoxConfig)) co_return;
    if (!co_await _startCore(generation, run, false, WinPaths::xrayExe(), xrayConfig)) co_return;

    if (!run->ending) {
        QTimer settle;
        settle.setSingleShot(true);
        settle.setTimerType(Qt::PreciseTimer);  // a coarse timer may end up to 5% early
        QObject::connect(&settle, &QTimer::timeout, run.get(), &VpnRun::interrupted);
        settle.start(settings_.startSettle);
        co_await qCoro(run.get(), &VpnRun::interrupted);
    }
    if (co_await _abandoned(generation, run)) co_return;

    _emitStatus({{"status", VpnStatusEvent::kConnected}, {"apiPort", *run->apiPort}});

    co_await _deleteConnections(run->controlApiPort, run->secret);
}

QCoro::Task<bool> VpnServiceWindows::_startCore(std::uint64_t generation, RunPtr run, bool singBox,
                                                std::string program, std::string configPath) {
    const char* name = singBox ? kSingBoxName : kXrayName;
    const VpnErrorCode failureCode = singBox ? VpnErrorCode::singBoxStartFailed : VpnErrorCode::xrayStartFailed;

    // Recorded before the wait, so a clean-up meanwhile kills it too.
    QProcess* process = _newProcess();
    (singBox ? run->singBox : run->xray) = process;
    _watchExit(run, process, name);
    process->setProgram(QString::fromStdString(program));
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), QString::fromStdString(configPath)});
    QPointer<QProcess> guard(process);
    const bool started = co_await startProcess(process, kCoreStartLimit);
    if (co_await _abandoned(generation, run)) co_return false;
    if (!started || !guard) {
        const std::string error = guard ? guard->errorString().toStdString() : "the process is gone";
        co_await _cleanup(run);
        throw VpnException(failureCode, error);
    }

    std::optional<std::string> attachError;
    try {
        TovraDll::assignToJobObject(int(process->processId()));
    } catch (...) {
        attachError = "job-object attach failed: " + errorText(std::current_exception());
    }
    if (attachError) {
        co_await _cleanup(run);
        throw VpnException(failureCode, *attachError);
    }
    _listenFatal(run, process, name);
    co_return true;
}

QCoro::Task<bool> VpnServiceWindows::_abandoned(std::uint64_t generation, RunPtr run) {
    const bool superseded = generation != generation_;
    if (!superseded && !(run && run->ending)) co_return false;
    if (run) {
        co_await _cleanup(run);
        if (!superseded && run->failure) throw *run->failure;
    }
    co_return true;
}

QCoro::Task<void> VpnServiceWindows::disconnect() {
    // Supersedes a connect still under way: it stops at its next wait.
    ++generation_;
    _emitStatus({{"status", VpnStatusEvent::kDisconnecting}});
    co_await _cleanup(run_);
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}});
}

QCoro::Task<void> VpnServiceWindows::resetActiveConnections() {
    if (!run_ || !run_->singBox || run_->ending) co_return;
    co_await _deleteConnections(run_->controlApiPort, run_->secret);
}

QCoro::Task<void> VpnServiceWindows::_cleanup(RunPtr run) {
    if (run) {
        if (run->cleaned) co_return;
        if (run->ending) {
            co_await qCoro(run.get(), &VpnRun::cleanedUp);
            co_return;
        }
        run->ending = true;
        for (const auto& watch : run->watches) QObject::disconnect(watch);
        run->watches.clear();
    }

    try {
        TovraDll::stopSingBox();
    } catch (...) {
        AppLogger::warning("stopSingBox failed: " + errorText(std::current_exception()), kLogTag);
    }

    if (run) {
        _release(run->singBox);
        _release(run->xray);
        run->singBox = nullptr;
        run->xray = nullptr;
        Q_EMIT run->interrupted();
    }

    co_await _deleteUnknownAdapters();

    if (run) {
        run->apiPort.reset();
        run->socksPort.reset();
        run->controlApiPort.reset();
        if (run_ == run) run_.reset();
        run->cleaned = true;
        Q_EMIT run->cleanedUp();
    }
}

void VpnServiceWindows::_listenFatal(const RunPtr& run, QProcess* process, const std::string& name) {
    std::weak_ptr<VpnRun> weak = run;
    auto onRead = [this, weak, process, name](QProcess::ProcessChannel channel) {
        const RunPtr current = weak.lock();
        if (!current || current->ending) return;
        const QByteArray bytes = channel == QProcess::StandardOutput ? process->readAllStandardOutput()
                                                                     : process->readAllStandardError();
        const auto fatal = current->scanners[process][channel].feed(bytes);
        if (!fatal) return;
        const std::string chunk = fatal->toStdString();
        AppLogger::error(redactKeyMaterial(name + " FATAL: " + chunk), kLogTag);
        _handleFatal(current, name, name + " error: " + chunk);
    };
    run->watches.push_back(QObject::connect(process, &QProcess::readyReadStandardError, this,
                                            [onRead] { onRead(QProcess::StandardError); }));
    run->watches.push_back(QObject::connect(process, &QProcess::readyReadStandardOutput, this,
                                            [onRead] { onRead(QProcess::StandardOutput); }));
    // What the core printed before the watch began counts too.
    onRead(QProcess::StandardOutput);
    onRead(QProcess::StandardError);
}

void VpnServiceWindows::_watchExit(const RunPtr& run, QProcess* process, const std::string& name) {
    std::weak_ptr<VpnRun> weak = run;
    run->watches.push_back(QObject::connect(
        process, &QProcess::finished, this, [this, weak, process, name](int exitCode, QProcess::ExitStatus status) {
            const RunPtr current = weak.lock();
            if (!current || current->ending) return;
            // The last output may hold the reason; a "FATAL" in it wins.
            auto& scanners = current->scanners[process];
            for (auto channel : {QProcess::StandardOutput, QProcess::StandardError}) {
                process->setReadChannel(channel);
                const auto fatal = scanners[channel].feed(process->readAll());
                if (fatal && !current->ending) {
                    const std::string chunk = fatal->toStdString();
                    AppLogger::error(redactKeyMaterial(name + " FATAL: " + chunk), kLogTag);
                    _handleFatal(current, name, name + " error: " + chunk);
                    return;
                }
            }
            std::string exit = status == QProcess::CrashExit ? std::string("crashed")
                                                             : "exited with code " + std::to_string(exitCode);
            QString last = scanners[QProcess::StandardError].lastLine();
            if (const QString& out = scanners[QProcess::StandardOutput].lastLine(); !out.isEmpty()) last = out;
            if (!last.isEmpty()) exit += " (last output: " + last.toStdString() + ")";
            AppLogger::error(redactKeyMaterial(name + " " + exit), kLogTag);
            _handleFatal(current, name, name + " error: " + exit);
        }));
}

void VpnServiceWindows::_handleFatal(const RunPtr& run, const std::string& name, const std::string& error) {
    if (run->ending) return;
    run->failure = VpnException(
        name == kSingBoxName ? VpnErrorCode::singBoxStartFailed : VpnErrorCode::xrayStartFailed, error);
    startDetached(_cleanup(run), "VpnServiceWindows::_cleanup");
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}, {"error", QString::fromStdString(error)}});
}

QCoro::Task<void> VpnServiceWindows::_deleteConnections(std::optional<int> port, std::string secret) {
    if (!port) co_return;
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections/").arg(*port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(secret));
    // The secret never travels to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.deleteResource(request);
    const bool finished = co_await qCoro(reply).waitForFinished(settings_.controlApiTimeout);
    if (!finished) {
        reply->abort();
        AppLogger::warning("deleteConnections error: timed out after " +
                               std::to_string(settings_.controlApiTimeout.count()) + " ms",
                           kLogTag);
        co_return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        AppLogger::warning("deleteConnections error: " + reply->errorString().toStdString(), kLogTag);
    } else if (status < 200 || status > 299) {
        AppLogger::warning("deleteConnections error: HTTP status " + std::to_string(status), kLogTag);
    }
}

QCoro::Task<VpnServiceWindows::ScriptResult> VpnServiceWindows::_runPowerShell(const char* script,
                                                                             std::chrono::milliseconds limit) {
    ScriptResult result;
    QProcess* process = _newProcess();
    process->setProgram(QString::fromStdString(WinPaths::powerShell()));
    process->setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QString::fromUtf8(script)});
    QPointer<QProcess> guard(process);
    QElapsedTimer clock;
    clock.start();
    result.started = co_await startProcess(process, limit);
    if (!guard) co_return result;
    if (!result.started) {
        result.error = process->errorString();
        result.timedOut = process->state() == QProcess::Starting;
        _release(process);
        co_return result;
    }
    const auto left = std::max<std::chrono::milliseconds>(limit - std::chrono::milliseconds(clock.elapsed()),
                                                          std::chrono::milliseconds(0));
    const bool finished = co_await qCoro(process).waitForFinished(left);
    if (!guard) co_return result;
    if (!finished) {
        result.timedOut = true;
        _release(process);
        co_return result;
    }
    result.exitCode = process->exitCode();
    result.exitStatus = process->exitStatus();
    result.output = process->readAllStandardOutput();
    result.errorOutput = process->readAllStandardError();
    _release(process);
    co_return result;
}

QCoro::Task<int> VpnServiceWindows::_getQuantityUnknownAdapters() {
    const ScriptResult result = co_await _runPowerShell(kCountScript, settings_.adapterCountTimeout);
    if (const std::string failure = result.failureText(settings_.adapterCountTimeout); !failure.empty()) {
        AppLogger::warning("getQuantityUnknownAdapters error: " + failure, kLogTag);
        co_return 0;
    }
    bool ok = false;
    const int count = QString::fromUtf8(result.output).trimmed().toInt(&ok, 10);
    co_return ok ? count : 0;
}

QCoro::Task<void> VpnServiceWindows::_deleteUnknownAdapters() {
    const ScriptResult result = co_await _runPowerShell(kRemoveScript, settings_.adapterRemovalTimeout);
    if (const std::string failure = result.failureText(settings_.adapterRemovalTimeout); !failure.empty())
        AppLogger::warning("deleteUnknownAdapters error: " + failure, kLogTag);
}

void VpnServiceWindows::_saveConfig(const std::string& path, const std::string& text) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit())
        throw std::runtime_error("cannot write " + path + ": " + file.errorString().toStdString());
}

QProcess* VpnServiceWindows::_newProcess() {
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    return process;
}

void VpnServiceWindows::_release(QProcess* process) {
    if (!process) return;
    QObject::disconnect(process, nullptr, this, nullptr);
    // Deleting a running QProcess blocks the loop until it exits: kill it and
    // let it go once it has finished.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::stateChanged, process, [process](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning) process->deleteLater();
    });
    process->kill();
}

}  // namespace tovra

#include "vpn_service_windows.moc"
