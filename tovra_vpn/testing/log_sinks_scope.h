#pragma once

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/core/utils/app_logger_sinks.h"

#include <functional>
#include <utility>

namespace tovra {

// Gives the logger other sinks for one scope, then the ones before.
class LogSinksScope {
public:
    // `change` edits a copy of the sinks in use.
    explicit LogSinksScope(const std::function<void(AppLoggerSinks&)>& change) : _saved(AppLogger::sinks()) {
        AppLoggerSinks sinks = _saved;
        change(sinks);
        AppLogger::setSinks(std::move(sinks));
    }
    // The developer lines go to `developerLog`, nothing to a log file.
    explicit LogSinksScope(AppLoggerSinks::DeveloperLog developerLog)
        : LogSinksScope([&](AppLoggerSinks& sinks) {
              sinks.developerLog = std::move(developerLog);
              sinks.filePath.reset();
          }) {}
    ~LogSinksScope() { AppLogger::setSinks(_saved); }
    LogSinksScope(const LogSinksScope&) = delete;
    LogSinksScope& operator=(const LogSinksScope&) = delete;

private:
    AppLoggerSinks _saved;
};

}  // namespace tovra
