#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <string>

namespace tovra {

// The child processes of one owner. A process is made here, released here,
// and only the end of the holder waits for one.
class ChildProcesses final : public QObject {
    Q_OBJECT
public:
    explicit ChildProcesses(QObject* parent = nullptr);
    ~ChildProcesses() override;

    // A new process with separate output channels and its input at its end,
    // owned by this holder.
    QProcess* create();
    // Kills `process` (when it still runs) and lets it go once it has
    // finished. Its watchers disconnect themselves first.
    void release(QProcess* process);
    // Kills every process still held and waits a moment for each: the end
    // of the owner, after its watchers stopped.
    void killAll();
    // Processes not yet finished and released.
    int count() const;
};

// The environment of a child the elevated client starts (win32::ownEnvironment):
// the system's variables, its temporary files in `tempFolder` (empty: the
// system's folder), nothing of the environment the client was started
// with. Why a fallback was taken in `warning`.
QProcessEnvironment ownProcessEnvironment(const std::string& tempFolder, std::string& warning);

// Starts `process` read-only. Unlike QCoro's start(), this also ends at once
// when the program cannot be run, instead of waiting out the whole limit.
// True when the process runs.
QCoro::Task<bool> startProcess(QProcess* process, std::chrono::milliseconds limit);

}  // namespace tovra
