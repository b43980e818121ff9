#include "tovra_vpn/platform/windows/child_processes.h"

#include "async/signal_wait.h"
#include "tovra_vpn/platform/windows/win32/own_environment.h"

#include <QElapsedTimer>
#include <QPointer>

namespace tovra {

ChildProcesses::ChildProcesses(QObject* parent) : QObject(parent) {}

ChildProcesses::~ChildProcesses() { killAll(); }

QProcess* ChildProcesses::create() {
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Input at its end from the start: a child that reads it (PowerShell
    // with a command does) must not wait for a writer that never closes.
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

void ChildProcesses::release(QProcess* process) {
    if (!process) return;
    // Watchers disconnect their own; a wait on the process still sees it end.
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

void ChildProcesses::killAll() {
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(2000);
    }
}

int ChildProcesses::count() const { return int(findChildren<QProcess*>(Qt::FindDirectChildrenOnly).size()); }

QProcessEnvironment ownProcessEnvironment(const std::string& tempFolder, std::string& warning) {
    QProcessEnvironment environment;
    for (const std::string& entry : win32::ownEnvironment(tempFolder, warning)) {
        const std::size_t equals = entry.find('=');
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    return environment;
}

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

}  // namespace tovra
