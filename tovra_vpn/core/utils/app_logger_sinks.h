#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace tovra {

// Where AppLogger takes the time from and writes to; one per process.
// Tests replace the clock and the developer log through it.
struct AppLoggerSinks {
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(std::string_view tag, std::string_view message, std::string_view error,
                       std::string_view stackTrace)>
        developerLog;
    std::optional<QString> filePath;

    static AppLoggerSinks& instance();
};

}  // namespace tovra
