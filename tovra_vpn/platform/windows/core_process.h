#pragma once

#include "entities/vpn_exception.h"
#include "tovra_vpn/platform/windows/child_processes.h"
#include "tovra_vpn/platform/windows/readers/fatal_scanner.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

// One supervised core of a tunnel (sing-box or Xray): started as
// "<program> run -c <configuration>", its exit watched from the start and
// its output scanned for "FATAL" once watchOutput() is called. A "FATAL"
// chunk or an exit is logged (redacted) and reported through `onEnded` as
// "<name> error: ...". After stop() nothing of the process is reported.
class CoreProcess final : public QObject {
    Q_OBJECT
public:
    using EndedHandler = std::function<void(const std::string& error)>;

    CoreProcess(ChildProcesses& children, std::string name, VpnErrorCode startFailure, EndedHandler onEnded);
    ~CoreProcess() override;

    const std::string& name() const { return _name; }
    // The error code of a failed start and of a core that ends its run.
    VpnErrorCode startFailure() const { return _startFailure; }

    // True when the process runs; otherwise startError() tells why. On
    // Windows it is created suspended: it runs its first instruction only
    // after resume(), once it is in the job object. It gets an environment
    // of the client's own making (win32::ownEnvironment), its temporary
    // files in `tempFolder`, never the variables the client was started with.
    QCoro::Task<bool> start(std::string program, std::string configPath, std::string tempFolder,
                            std::chrono::milliseconds limit);
    // Lets a started process run; gives the failure, or nothing.
    std::optional<std::string> resume();
    std::string startError() const;
    // The process was made and not yet released.
    bool hasProcess() const { return _process != nullptr; }
    qint64 processId() const { return _process ? _process->processId() : 0; }

    // Values that no logged output may show: the running key's ids and keys.
    void setSecrets(const RedactionSecrets& secrets) {
        for (auto& scanner : _scanners) scanner.setSecrets(secrets);
        _secrets = secrets;
    }

    // Scans the output for "FATAL" from now on, what was printed already included.
    void watchOutput();
    // Ends the supervision and releases the process (killing it when it runs).
    void stop();

private:
    void onRead(QProcess::ProcessChannel channel);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    // Logs a "FATAL" chunk and reports it.
    void reportFatal(const QString& chunk);

    ChildProcesses& _children;
    std::string _name;
    VpnErrorCode _startFailure;
    EndedHandler _onEnded;
    QPointer<QProcess> _process;
    std::array<FatalScanner, 2> _scanners;
    std::vector<QMetaObject::Connection> _watches;
    RedactionSecrets _secrets;
    // What CreateProcess filled in for the last start (Windows), so that the
    // held thread can be let go.
    std::shared_ptr<const void*> _processInformation = std::make_shared<const void*>(nullptr);
    bool _stopped = false;
};

}  // namespace tovra
