#pragma once

#include "tovra_vpn/platform/windows/child_processes.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <string>

namespace tovra {

// The virtual adapters that earlier tunnels left behind in the "Unknown"
// state, counted and removed through PowerShell (pnputil). Neither call
// throws: a script that fails, hangs or floods its output is logged as a
// warning and counts as none.
class StaleAdapters {
public:
    struct Limits {
        std::chrono::milliseconds count{5000};
        std::chrono::milliseconds removal{10000};
    };

    // `powerShell` is asked for the program before every script.
    StaleAdapters(ChildProcesses& children, std::function<std::string()> powerShell, Limits limits);

    QCoro::Task<int> count();
    QCoro::Task<void> removeAll();

private:
    struct ScriptResult;
    QCoro::Task<ScriptResult> run(const char* script, std::chrono::milliseconds limit);

    ChildProcesses& _children;
    std::function<std::string()> _powerShell;
    Limits _limits;
};

}  // namespace tovra
