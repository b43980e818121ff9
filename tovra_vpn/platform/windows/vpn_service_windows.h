#pragma once

#include "entities/vpn_exception.h"
#include "platform/vpn_service.h"
#include "platform/windows/vpn_service_windows_settings.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QProcess>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class VpnRun;

// The tunnel on Windows: sing-box (the virtual interface) and Xray (the VLESS
// client) as supervised child processes started from lib_win.
//
// Every connect is a run of its own. A connect that a newer connect or a
// disconnect supersedes stops at its next wait and kills what it started;
// output and exits of a run that has ended are ignored, so they never touch
// a newer run. A core that prints "FATAL" or exits during its run ends the
// run: clean-up, then "DISCONNECTED" with the error; during connect the
// connect throws the start failure of that core.
class VpnServiceWindows final : public VpnService {
    Q_OBJECT
public:
    static constexpr const char* kLogTag = "VpnWindows";
    static constexpr VpnCapabilities kCapabilities{SplitTunnelingAppId::exeName, true};

    explicit VpnServiceWindows(VpnServiceWindowsSettings settings = {}, QObject* parent = nullptr);
    ~VpnServiceWindows() override;

    VpnCapabilities capabilities() const override { return kCapabilities; }
    QCoro::Task<bool> prepareConnect() override;
    QCoro::Task<bool> checkVpnPermission() override;
    QCoro::Task<void> connect(ConnectMode mode, VpnKey key, SplitTunnelingConfig split) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> resetActiveConnections() override;
    QCoro::Task<void> saveManualPin() override;
    QCoro::Task<void> restoreVpnState() override;
    QCoro::Task<void> saveStandaloneConfig() override;
    QCoro::Task<void> removeStandaloneConfig() override;
    std::uint64_t currentRun() const override;

    // The ports of the current run (none while idle).
    std::optional<int> apiPort() const;
    std::optional<int> socksPort() const;
    std::optional<int> controlApiPort() const;
    // Child processes of the service not yet finished and released.
    int liveProcessCount() const;

private:
    using RunPtr = std::shared_ptr<VpnRun>;
    struct ScriptResult;

    QCoro::Task<void> _cleanup(RunPtr run);
    void _listenFatal(const RunPtr& run, QProcess* process, const std::string& name);
    void _watchExit(const RunPtr& run, QProcess* process, const std::string& name);
    void _handleFatal(const RunPtr& run, const std::string& name, const std::string& error);
    QCoro::Task<void> _deleteConnections(std::optional<int> port, std::string secret);
    QCoro::Task<int> _getQuantityUnknownAdapters();
    QCoro::Task<void> _deleteUnknownAdapters();
    static void _saveConfig(const std::string& path, const std::string& text);

    // True when the connect of `generation` must stop: superseded, or its run
    // ended. Awaits the run's clean-up first; throws the start failure of a
    // core that ended the run.
    // Cleans up the run of a start that failed, then throws `failure` unless
    // a newer connect or a disconnect came in meanwhile.
    QCoro::Task<void> _failStart(std::uint64_t generation, RunPtr run, VpnException failure);
    QCoro::Task<bool> _abandoned(std::uint64_t generation, RunPtr run);
    // Starts one core of `run`; throws its start failure (after clean-up).
    // Returns false when the connect was superseded meanwhile.
    QCoro::Task<bool> _startCore(std::uint64_t generation, RunPtr run, bool singBox, std::string program,
                                 std::string configPath);
    QCoro::Task<ScriptResult> _runPowerShell(const char* script, std::chrono::milliseconds limit);
    QProcess* _newProcess();
    void _release(QProcess* process);
    // Posts the event stamped with the call it belongs to ("run").
    void _emitStatus(QVariantMap event, std::uint64_t generation);

    VpnServiceWindowsSettings settings_;
    RunPtr run_;
    std::uint64_t generation_ = 0;
};

}  // namespace tovra
