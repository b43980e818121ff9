#pragma once

#include "platform/log_text.h"
#include "tovra_vpn/core/utils/app_logger_sinks.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {


// The one log of the client: every entry goes to the developer log (stderr,
// the debugger output on Windows) and, once initialised, is appended to
// "<application-support directory>/app.log". Logging never throws.
//
// A message takes text from outside the client (a key's title, a server's
// answer, a program's output, a system error) only through outsideText, so
// that it stays one line of the log; an attached error is escaped here.
class AppLogger {
public:
    AppLogger() = delete;

    // A log of more than this many bytes is emptied at start-up.
    static constexpr qint64 kMaxSizeAtStart = 5242880;

    // Uses the per-user application-support directory; throws when the
    // directory cannot be found or an oversized file cannot be emptied.
    static QCoro::Task<void> initialize();
    // The same in `directory` (tests, or a caller that already knows it).
    static QCoro::Task<void> initialize(const QString& directory);
    static std::optional<QString> filePath();

    // Replaces where entries go (before initialize, or a test's own); the
    // standard sinks until then.
    static void setSinks(AppLoggerSinks sinks);
    static AppLoggerSinks sinks();

    // Written only in the development environment.
    static void debug(std::string_view message, std::string_view tag);
    static void info(std::string_view message, std::string_view tag);
    static void warning(std::string_view message, std::string_view tag);
    static void error(std::string_view message, std::string_view tag);
    // A null `error` counts as none.
    static void error(std::string_view message, std::string_view tag, const std::exception_ptr& error,
                      std::optional<std::string_view> stackTrace = std::nullopt);
    // For errors that are not exceptions (failures, status texts).
    static void error(std::string_view message, std::string_view tag, std::string_view errorText,
                      std::optional<std::string_view> stackTrace = std::nullopt);

    // Local time, ISO 8601 without offset; microseconds only when not zero.
    static std::string formatTime(std::chrono::system_clock::time_point time);

private:
    static void write(std::string_view level, std::string_view message, std::string_view tag,
                      const std::optional<std::string>& error, std::optional<std::string_view> stackTrace);
};

}  // namespace tovra
