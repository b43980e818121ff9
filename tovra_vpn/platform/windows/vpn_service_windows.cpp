#include "platform/windows/vpn_service_windows.h"

#include "async/signal_wait.h"
#include "async/start_detached.h"
#include "config/sing_box_config_builder.h"
#include "config/xray_config_builder.h"
#include "core/utils/app_logger.h"
#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "platform/vpn_status_event.h"
#include "platform/windows/adapter_count.h"
#include "platform/windows/fatal_scanner.h"
#include "platform/windows/log_redaction.h"
#include "platform/windows/network_utils.h"
#include "platform/windows/tovra_dll.h"
#include "platform/windows/win_paths.h"

#include <QElapsedTimer>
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

}  // namespace

namespace {

// Unlike QCoro's start(), this also ends at once when the program cannot be
// run, instead of waiting out the whole limit.
QCoro::Task<bool> startProcess(QProcess* process, std::chrono::milliseconds limit) {
    QPointer<QProcess> guard(process);
    QElapsedTimer clock;
    clock.start();
    process->start(QIODevice::ReadOnly);
    while (guard && guard->state() == QProcess::Starting && clock.elapsed() < limit.count()) {
        SignalWait wait;
        wait.on(process, &QProcess::stateChanged)
            .on(process, &QObject::destroyed)
            .deadline(limit - std::chrono::milliseconds(clock.elapsed()));
        co_await wait.ended();
    }
    co_return guard && guard->state() == QProcess::Running;
}

constexpr std::chrono::milliseconds kCoreStartLimit{30000};

// Each output stream of a PowerShell script; the scripts print a number or nothing.
constexpr qsizetype kMaxScriptOutput = 64 * 1024;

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
    // The connect that began the run.
    std::uint64_t generation = 0;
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
    // Stopped at the output cap.
    bool overflowed = false;
    QString error;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QByteArray output;
    QByteArray errorOutput;

    // The failure text for a warning, or empty when PowerShell ran through.
    std::string failureText(std::chrono::milliseconds limit) const {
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

std::uint64_t VpnServiceWindows::currentRun() const { return generation_; }

void VpnServiceWindows::_emitStatus(QVariantMap event, std::uint64_t generation) {
    event.insert(QStringLiteral("run"), QVariant::fromValue<qulonglong>(generation));
    // Listeners hear of it on the loop, never inside the call that emits.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { Q_EMIT statusEvent(event); }, Qt::QueuedConnection);
}

QCoro::Task<void> VpnServiceWindows::connect(ConnectMode, VpnKey key, SplitTunnelingConfig split) {
    const std::uint64_t generation = ++generation_;

    if (run_) {
        co_await _cleanup(run_);
        co_await sleepFor(settings_.reconnectPause);
        if (co_await _abandoned(generation, nullptr)) co_return;
    }

    const std::vector<int> ports = co_await NetworkUtils::findFreePorts(settings_.ports);
    if (co_await _abandoned(generation, nullptr)) co_return;
    if (ports.size() < std::size_t(NetworkUtils::kPortsPerRun)) throw VpnException(VpnErrorCode::portsUnavailable);
    auto run = std::make_shared<VpnRun>();
    run->apiPort = ports[0];
    run->socksPort = ports[1];
    run->controlApiPort = ports[2];
    run->secret = randomSecret();
    run->generation = generation;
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
        throw VpnException(VpnErrorCode::configWriteFailed, redactKeyMaterial(errorText(std::current_exception())));
    }

    const int staleAdapters = co_await _getQuantityUnknownAdapters();
    if (co_await _abandoned(generation, run)) co_return;
    if (staleAdapters < 3) {
        co_await _deleteUnknownAdapters();
        if (co_await _abandoned(generation, run)) co_return;
    }

    _emitStatus({{"status", VpnStatusEvent::kConnecting}}, generation);

    if (!co_await _startCore(generation, run, true, WinPaths::singBoxExe(), singBoxConfig)) co_return;
    if (!co_await _startCore(generation, run, false, WinPaths::xrayExe(), xrayConfig)) co_return;

    if (!run->ending) {
        SignalWait settle;
        // A coarse timer may end up to 5% early.
        settle.on(run.get(), &VpnRun::interrupted).deadline(settings_.startSettle, Qt::PreciseTimer);
        co_await settle.ended();
    }
    if (co_await _abandoned(generation, run)) co_return;

    _emitStatus({{"status", VpnStatusEvent::kConnected}, {"apiPort", *run->apiPort}}, generation);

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
        co_await _failStart(generation, run, VpnException(failureCode, error));
        co_return false;
    }

    std::optional<std::string> attachError;
    try {
        TovraDll::assignToJobObject(int(process->processId()));
    } catch (...) {
        attachError = "job-object attach failed: " + errorText(std::current_exception());
    }
    if (attachError) {
        co_await _failStart(generation, run, VpnException(failureCode, *attachError));
        co_return false;
    }
    _listenFatal(run, process, name);
    co_return true;
}

QCoro::Task<void> VpnServiceWindows::_failStart(std::uint64_t generation, RunPtr run, VpnException failure) {
    co_await _cleanup(run);
    // Superseded during the clean-up: the newer call reports for itself.
    if (generation == generation_) throw failure;
}

QCoro::Task<bool> VpnServiceWindows::_abandoned(std::uint64_t generation, RunPtr run) {
    if (generation == generation_ && !(run && run->ending)) co_return false;
    if (run) {
        co_await _cleanup(run);
        // A connect or disconnect that came in during the clean-up owns what
        // follows: the failure of this run is no longer anybody's news.
        if (generation == generation_ && run->failure) throw *run->failure;
    }
    co_return true;
}

QCoro::Task<void> VpnServiceWindows::disconnect() {
    // Supersedes a connect still under way: it stops at its next wait.
    const std::uint64_t generation = ++generation_;
    _emitStatus({{"status", VpnStatusEvent::kDisconnecting}}, generation);
    co_await _cleanup(run_);
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}}, generation);
}

QCoro::Task<void> VpnServiceWindows::resetActiveConnections() {
    if (!run_ || !run_->singBox || run_->ending) co_return;
    co_await _deleteConnections(run_->controlApiPort, run_->secret);
}

QCoro::Task<void> VpnServiceWindows::_cleanup(RunPtr run) {
    if (run) {
        if (run->cleaned) co_return;
        if (run->ending) {
            SignalWait done;
            done.on(run.get(), &VpnRun::cleanedUp);
            co_await done.ended();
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
        // Core output may quote the configuration: no copy of it travels unredacted.
        const std::string chunk = redactKeyMaterial(fatal->toStdString());
        AppLogger::error(name + " FATAL: " + chunk, kLogTag);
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
                    const std::string chunk = redactKeyMaterial(fatal->toStdString());
                    AppLogger::error(name + " FATAL: " + chunk, kLogTag);
                    _handleFatal(current, name, name + " error: " + chunk);
                    return;
                }
            }
            std::string exit = status == QProcess::CrashExit ? std::string("crashed")
                                                             : "exited with code " + std::to_string(exitCode);
            QString last = scanners[QProcess::StandardError].lastLine();
            if (const QString& out = scanners[QProcess::StandardOutput].lastLine(); !out.isEmpty()) last = out;
            if (!last.isEmpty()) exit += " (last output: " + redactKeyMaterial(last.toStdString()) + ")";
            AppLogger::error(name + " " + exit, kLogTag);
            _handleFatal(current, name, name + " error: " + exit);
        }));
}

void VpnServiceWindows::_handleFatal(const RunPtr& run, const std::string& name, const std::string& error) {
    if (run->ending) return;
    run->failure = VpnException(
        name == kSingBoxName ? VpnErrorCode::singBoxStartFailed : VpnErrorCode::xrayStartFailed, error);
    startDetached(_cleanup(run), "VpnServiceWindows::_cleanup");
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}, {"error", QString::fromStdString(error)}},
                run->generation);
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
    bool finished = reply->isFinished();
    if (!finished) {
        SignalWait answer;
        answer.on(reply, &QNetworkReply::finished).deadline(settings_.controlApiTimeout);
        finished = co_await answer.ended();
    }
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
    // Output is taken as it comes, so a flood is noticed at the cap instead
    // of being held whole until the script ends.
    auto drain = [&] {
        for (auto [channel, buffer] : {std::pair{QProcess::StandardOutput, &result.output},
                                       std::pair{QProcess::StandardError, &result.errorOutput}}) {
            process->setReadChannel(channel);
            const QByteArray bytes = process->read(kMaxScriptOutput + 1 - buffer->size());
            buffer->append(bytes);
            if (buffer->size() > kMaxScriptOutput) result.overflowed = true;
        }
    };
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
    if (result.overflowed || process->state() != QProcess::NotRunning) {
        result.timedOut = !result.overflowed;
        _release(process);
        co_return result;
    }
    drain();
    result.exitCode = process->exitCode();
    result.exitStatus = process->exitStatus();
    _release(process);
    co_return result;
}

QCoro::Task<int> VpnServiceWindows::_getQuantityUnknownAdapters() {
    const ScriptResult result = co_await _runPowerShell(kCountScript, settings_.adapterCountTimeout);
    if (const std::string failure = result.failureText(settings_.adapterCountTimeout); !failure.empty())
        AppLogger::warning("getQuantityUnknownAdapters error: " + failure, kLogTag);
    // A script that ran to its end tells the count on its output, whatever its exit code.
    if (!result.started || result.timedOut || result.overflowed) co_return 0;
    co_return adapterCountFromOutput(result.output);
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
