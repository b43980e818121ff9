#include "tovra_vpn/platform/windows/vpn_service_windows.h"

#include "async/off_loop.h"
#include "async/signal_wait.h"
#include "async/start_detached.h"
#include "entities/vless_static.h"
#include "entities/vpn_exception.h"
#include "entities/vpn_key.h"
#include "platform/error_text.h"
#include "platform/vpn_status_event.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/core_process.h"
#include "tovra_vpn/platform/windows/readers/log_redaction.h"
#include "tovra_vpn/platform/windows/network_utils.h"
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/tunnel_config_files.h"
#include "tovra_vpn/platform/windows/win_paths.h"

#include <QRandomGenerator>
#include <QUuid>

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

namespace {

constexpr std::chrono::milliseconds kCoreStartLimit{30000};

std::string randomSecret() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words))).toHex().toStdString();
}

// A random (version 4) UUID from the system's generator, as the control
// secret: 122 bits that no other local account can guess.
std::string randomUuid() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words)));
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toStdString();
}

// What the cores may quote of the key they run: no copy of it reaches the log.
std::vector<std::string> runSecrets(const VpnKey& key, const std::string& controlSecret,
                                    const HopAccount& hopAccount) {
    std::vector<std::string> secrets{controlSecret, hopAccount.id};
    for (const VlessStatic& server : key.vlessStatics()) {
        secrets.push_back(server.uuid());
        if (server.publicKey()) secrets.push_back(*server.publicKey());
        if (server.shortId()) secrets.push_back(*server.shortId());
    }
    return secrets;
}

}  // namespace

// One connect's tunnel: its cores and its ports. Ended once its clean-up
// began; concurrent clean-ups of one run share the first.
class VpnRun : public QObject {
    Q_OBJECT
public:
    std::unique_ptr<CoreProcess> singBox;
    std::unique_ptr<CoreProcess> xray;
    std::optional<int> apiPort;
    std::optional<int> hopPort;
    std::optional<int> controlApiPort;
    std::string secret;
    // What sing-box opens each connection to Xray's hop inbound with.
    HopAccount hopAccount;
    // Kept out of the cores' logged output; one list shared by both cores.
    RedactionSecrets secrets;
    // The connect that began the run.
    std::uint64_t generation = 0;
    bool ending = false;
    bool cleaned = false;
    // Set when a core ended the run: what connect throws while still running.
    std::optional<VpnException> failure;

    ~VpnRun() override {
        // The cores go first: they redact with the secrets to the end. The
        // list, one id or key per server, is then freed on the pool.
        singBox.reset();
        xray.reset();
        releaseOffLoop(std::move(secrets));
    }

    void stopCores() {
        for (CoreProcess* core : {singBox.get(), xray.get()})
            if (core) core->stop();
    }

Q_SIGNALS:
    // Clean-up began: a wait of the run's connect ends early.
    void interrupted();
    void cleanedUp();
};

VpnServiceWindows::VpnServiceWindows(WinPaths& paths, TovraDll& native, PortRange ports,
                                     VpnServiceWindowsSettings settings, QObject* parent)
    : VpnService(parent),
      _paths(paths),
      _native(native),
      _ports(ports),
      _settings(settings),
      _staleAdapters(_children, [&paths] { return paths.powerShell(); },
                     {settings.adapterCountTimeout, settings.adapterRemovalTimeout}),
      _controlApi(settings.controlApiTimeout) {}

VpnServiceWindows::~VpnServiceWindows() {
    // The end of the service's life: the only place that waits for a child.
    _lifetime.end();
    if (_run) {
        _run->stopCores();
        // A connect waiting for the run wakes and finds the service gone.
        Q_EMIT _run->interrupted();
    }
    _children.killAll();
}

QCoro::Task<bool> VpnServiceWindows::prepareConnect() { co_return true; }

QCoro::Task<bool> VpnServiceWindows::checkVpnPermission() { co_return true; }

QCoro::Task<void> VpnServiceWindows::saveManualPin() { co_return; }
QCoro::Task<void> VpnServiceWindows::restoreVpnState() { co_return; }
QCoro::Task<void> VpnServiceWindows::saveStandaloneConfig() { co_return; }
QCoro::Task<void> VpnServiceWindows::removeStandaloneConfig() { co_return; }

std::optional<int> VpnServiceWindows::apiPort() const { return _run ? _run->apiPort : std::nullopt; }
std::optional<int> VpnServiceWindows::hopPort() const { return _run ? _run->hopPort : std::nullopt; }
std::optional<int> VpnServiceWindows::controlApiPort() const {
    return _run ? _run->controlApiPort : std::nullopt;
}

int VpnServiceWindows::liveProcessCount() const { return _children.count(); }

std::uint64_t VpnServiceWindows::currentRun() const { return _generation; }

void VpnServiceWindows::_emitStatus(QVariantMap event, std::uint64_t generation) {
    event.insert(QStringLiteral("run"), QVariant::fromValue<qulonglong>(generation));
    // Listeners hear of it on the loop, never inside the call that emits.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { Q_EMIT statusEvent(event); }, Qt::QueuedConnection);
}

QCoro::Task<void> VpnServiceWindows::connect(ConnectMode, VpnKey key, SplitTunnelingConfig split) {
    const std::uint64_t generation = ++_generation;
    // The service may end while this waits: nothing of it is touched then.
    const auto alive = _lifetime.token();

    if (_run) {
        co_await _cleanup(_run);
        if (!alive) co_return;
        co_await sleepFor(_settings.reconnectPause);
        if (!alive || co_await _abandoned(generation, nullptr)) co_return;
    }

    const std::vector<int> ports = co_await NetworkUtils::findFreePorts(_ports);
    if (!alive || co_await _abandoned(generation, nullptr)) co_return;
    if (ports.size() < std::size_t(NetworkUtils::kPortsPerRun)) throw VpnException(VpnErrorCode::portsUnavailable);
    auto run = std::make_shared<VpnRun>();
    run->apiPort = ports[0];
    run->hopPort = ports[1];
    run->controlApiPort = ports[2];
    run->secret = randomSecret();
    // As fresh as the control secret: no other local account can use the tunnel.
    run->hopAccount = {randomUuid()};
    run->generation = generation;
    _run = run;
    // A connect that throws before starting anything leaves no run behind.
    auto forgetUnstarted = [this, &run] {
        if (_run == run) _run.reset();
    };

    std::string runtime;
    try {
        runtime = co_await _paths.dataDir();
    } catch (...) {
        if (alive) forgetUnstarted();
        throw;
    }
    if (!alive || co_await _abandoned(generation, run)) co_return;
    // Checked again before every write: the elevated cores read what is in it.
    if (const auto refusal = _paths.runtimeFolderRefusal(runtime)) {
        AppLogger::error("The runtime folder is refused: " + *refusal, kLogTag);
        forgetUnstarted();
        throw std::runtime_error("the runtime folder is refused: " + *refusal);
    }
    const TunnelConfigFiles files = TunnelConfigFiles::in(runtime);
    // A key of many thousand servers makes a configuration of megabytes:
    // built, written and searched for secrets off the loop.
    struct Written {
        RedactionSecrets secrets;
        std::vector<std::string> warnings;
    };
    auto write = [files, ports = TunnelPorts{*run->apiPort, *run->hopPort, *run->controlApiPort},
                  hopAccount = run->hopAccount, secret = run->secret, key, split, probeUrl = _settings.probeUrl] {
        Written written;
        writeTunnelConfigs(files, ports, hopAccount, secret, key, split, probeUrl, &written.warnings);
        // Ordered here, on the pool: one id or key per server.
        written.secrets = runSecrets(key, secret, hopAccount);
        return written;
    };
    std::optional<Written> written;
    try {
        auto writing = offLoop(std::move(write));
        written = co_await std::move(writing);
    } catch (...) {
        if (alive) forgetUnstarted();
        throw;
    }
    if (!alive) co_return;
    for (const auto& warning : written->warnings) AppLogger::warning(warning, kLogTag);
    run->secrets = std::move(written->secrets);
    if (co_await _abandoned(generation, run)) co_return;

    const int staleAdapters = co_await _staleAdapters.count();
    if (!alive || co_await _abandoned(generation, run)) co_return;
    if (staleAdapters < 3) {
        co_await _staleAdapters.removeAll();
        if (!alive || co_await _abandoned(generation, run)) co_return;
    }

    _emitStatus({{"status", VpnStatusEvent::kConnecting}}, generation);

    run->singBox = _newCore(run, true);
    if (!co_await _startCore(generation, run, run->singBox.get(), _paths.singBoxExe(), files.singBoxConfig,
                          runtime) || !alive)
        co_return;
    run->xray = _newCore(run, false);
    if (!co_await _startCore(generation, run, run->xray.get(), _paths.xrayExe(), files.xrayConfig, runtime)) co_return;

    if (!run->ending) {
        SignalWait settle;
        // A coarse timer may end up to 5% early.
        settle.on(run.get(), &VpnRun::interrupted).deadline(_settings.startSettle, Qt::PreciseTimer);
        co_await settle.ended();
    }
    if (!alive || co_await _abandoned(generation, run)) co_return;

    _emitStatus({{"status", VpnStatusEvent::kConnected}, {"apiPort", *run->apiPort}}, generation);

    co_await _controlApi.deleteConnections(run->controlApiPort, run->secret);
}

std::unique_ptr<CoreProcess> VpnServiceWindows::_newCore(const RunPtr& run, bool singBox) {
    const VpnErrorCode code = singBox ? VpnErrorCode::singBoxStartFailed : VpnErrorCode::xrayStartFailed;
    std::weak_ptr<VpnRun> weak = run;
    auto core = std::make_unique<CoreProcess>(_children, singBox ? "sing-box" : "xray", code,
                                              [this, weak, code](const std::string& error) {
                                                  if (const RunPtr current = weak.lock())
                                                      _handleFatal(current, code, error);
                                              });
    core->setSecrets(run->secrets);
    return core;
}

QCoro::Task<bool> VpnServiceWindows::_startCore(std::uint64_t generation, RunPtr run, CoreProcess* core,
                                                std::string program, std::string configPath,
                                                std::string tempFolder) {
    const auto alive = _lifetime.token();
    const bool started =
        co_await core->start(std::move(program), std::move(configPath), std::move(tempFolder), kCoreStartLimit);
    if (!alive || co_await _abandoned(generation, run)) co_return false;
    if (!started) {
        co_await _failStart(generation, run, VpnException(core->startFailure(), core->startError()));
        co_return false;
    }

    std::optional<std::string> attachError;
    try {
        _native.assignToJobObject(int(core->processId()));
    } catch (...) {
        attachError = "job-object attach failed: " + errorText(std::current_exception());
    }
    if (attachError) {
        co_await _failStart(generation, run, VpnException(core->startFailure(), *attachError));
        co_return false;
    }
    // Only a core inside the job runs.
    if (const auto resumeError = core->resume()) {
        co_await _failStart(generation, run, VpnException(core->startFailure(), "cannot resume: " + *resumeError));
        co_return false;
    }
    core->watchOutput();
    co_return true;
}

QCoro::Task<void> VpnServiceWindows::_failStart(std::uint64_t generation, RunPtr run, VpnException failure) {
    const auto alive = _lifetime.token();
    co_await _cleanup(run);
    if (!alive) co_return;
    // Superseded during the clean-up: the newer call reports for itself.
    if (generation == _generation) throw failure;
}

QCoro::Task<bool> VpnServiceWindows::_abandoned(std::uint64_t generation, RunPtr run) {
    if (generation == _generation && !(run && run->ending)) co_return false;
    if (run) {
        const auto alive = _lifetime.token();
        co_await _cleanup(run);
        if (!alive) co_return true;
        // A connect or disconnect that came in during the clean-up owns what
        // follows: the failure of this run is no longer anybody's news.
        if (generation == _generation && run->failure) throw *run->failure;
    }
    co_return true;
}

QCoro::Task<void> VpnServiceWindows::disconnect() {
    // Supersedes a connect still under way: it stops at its next wait.
    const std::uint64_t generation = ++_generation;
    _emitStatus({{"status", VpnStatusEvent::kDisconnecting}}, generation);
    const auto alive = _lifetime.token();
    co_await _cleanup(_run);
    if (!alive) co_return;
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}}, generation);
}

QCoro::Task<void> VpnServiceWindows::resetActiveConnections() {
    if (!_run || !_run->singBox || !_run->singBox->hasProcess() || _run->ending) co_return;
    co_await _controlApi.deleteConnections(_run->controlApiPort, _run->secret);
}

QCoro::Task<void> VpnServiceWindows::_cleanup(RunPtr run) {
    const auto alive = _lifetime.token();
    if (run) {
        if (run->cleaned) co_return;
        if (run->ending) {
            SignalWait done;
            done.on(run.get(), &VpnRun::cleanedUp);
            co_await done.ended();
            co_return;
        }
        run->ending = true;
    }

    try {
        _native.stopSingBox();
    } catch (...) {
        AppLogger::warning("stopSingBox failed: " + errorText(std::current_exception()), kLogTag);
    }

    if (run) {
        run->stopCores();
        Q_EMIT run->interrupted();
    }

    co_await _staleAdapters.removeAll();
    if (!alive) co_return;

    if (run) {
        run->apiPort.reset();
        run->hopPort.reset();
        run->controlApiPort.reset();
        if (_run == run) _run.reset();
        run->cleaned = true;
        Q_EMIT run->cleanedUp();
    }
}

void VpnServiceWindows::_handleFatal(const RunPtr& run, VpnErrorCode code, const std::string& error) {
    if (run->ending) return;
    run->failure = VpnException(code, error);
    startDetached(_lifetime, [this, run] { return _cleanup(run); }, "VpnServiceWindows::_cleanup");
    _emitStatus({{"status", VpnStatusEvent::kDisconnected}, {"error", QString::fromStdString(error)}},
                run->generation);
}

}  // namespace tovra

#include "vpn_service_windows.moc"
