#pragma once

#include "async/lifetime.h"
#include "entities/vpn_exception.h"
#include "platform/vpn_service.h"
#include "tovra_vpn/platform/windows/child_processes.h"
#include "tovra_vpn/platform/windows/port_range.h"
#include "tovra_vpn/platform/windows/sing_box_control_api.h"
#include "tovra_vpn/platform/windows/stale_adapters.h"
#include "tovra_vpn/platform/windows/vpn_service_windows_settings.h"
#include "tovra_vpn/platform/windows/vpn_windows_log_tag.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class CoreProcess;
class TovraDll;
class WinPaths;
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
    static constexpr const char* kLogTag = kVpnWindowsLogTag;
    static constexpr VpnCapabilities kCapabilities{SplitTunnelingAppId::exeName, true};

    // `paths` and `native` are the start-up's objects and outlive the service;
    // `ports` is where the three ports of a run are looked for.
    VpnServiceWindows(WinPaths& paths, TovraDll& native, PortRange ports, VpnServiceWindowsSettings settings = {},
                      QObject* parent = nullptr);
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
    std::optional<int> hopPort() const;
    std::optional<int> controlApiPort() const;
    // Child processes of the service not yet finished and released.
    int liveProcessCount() const;

private:
    using RunPtr = std::shared_ptr<VpnRun>;

    QCoro::Task<void> _cleanup(RunPtr run);
    // Starts the core of `run` that `core` names; throws its start failure
    // (after clean-up). Returns false when the connect was superseded meanwhile.
    QCoro::Task<bool> _startCore(std::uint64_t generation, RunPtr run, CoreProcess* core, std::string program,
                                 std::string configPath,
                                 std::string tempFolder);
    std::unique_ptr<CoreProcess> _newCore(const RunPtr& run, bool singBox);
    // A core ended its run: clean-up without waiting, then "DISCONNECTED".
    void _handleFatal(const RunPtr& run, VpnErrorCode code, const std::string& error);

    // Cleans up the run of a start that failed, then throws `failure` unless
    // a newer connect or a disconnect came in meanwhile.
    QCoro::Task<void> _failStart(std::uint64_t generation, RunPtr run, VpnException failure);
    // True when the connect of `generation` must stop: superseded, or its run
    // ended. Awaits the run's clean-up first; throws the start failure of a
    // core that ended the run.
    QCoro::Task<bool> _abandoned(std::uint64_t generation, RunPtr run);
    // Posts the event stamped with the call it belongs to ("run").
    void _emitStatus(QVariantMap event, std::uint64_t generation);

    WinPaths& _paths;
    TovraDll& _native;
    PortRange _ports;
    VpnServiceWindowsSettings _settings;
    // Declared first, so it ends after everything that watches a process.
    ChildProcesses _children;
    StaleAdapters _staleAdapters;
    SingBoxControlApi _controlApi;
    RunPtr _run;
    std::uint64_t _generation = 0;
    // Work started without waiting asks it after its waits.
    Lifetime _lifetime;
};

}  // namespace tovra
