#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Where AppLogger takes the time from and writes to. Start-up hands the
// logger its sinks (AppLogger::setSinks; the log file comes with
// AppLogger::initialize); tests hand it their own.
struct AppLoggerSinks {
    using DeveloperLog = std::function<void(std::string_view tag, std::string_view message, std::string_view error,
                                            std::string_view stackTrace)>;

    std::function<std::chrono::system_clock::time_point()> clock;
    DeveloperLog developerLog;
    std::optional<QString> filePath;

    // The system clock, the developer log on stderr with `more` beside it
    // (the debugger output on Windows), no file.
    static AppLoggerSinks standard(std::function<void(const std::string& text)> more = {});
};

}  // namespace tovra
