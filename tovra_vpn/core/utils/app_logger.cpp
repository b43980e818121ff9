#include "tovra_vpn/core/utils/app_logger.h"

#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/utils/owner_only_files.h"
#include "local_time.h"
#include "platform/error_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <ctime>
#include <stdexcept>


namespace tovra {

namespace {

std::string developerText(std::string_view tag, std::string_view message, std::string_view error,
                          std::string_view stackTrace) {
    std::string text = "[" + std::string(tag) + "] " + std::string(message);
    if (!error.empty()) text += "\n" + std::string(error);
    if (!stackTrace.empty()) text += "\n" + std::string(stackTrace);
    text += "\n";
    return text;
}

AppLoggerSinks& currentSinks() {
    static AppLoggerSinks sinks = AppLoggerSinks::standard();
    return sinks;
}

// The log file, kept open between entries. It is opened again when the path
// changed or the file was removed meanwhile (so each entry is found at the
// path), and once more when a write fails.
class OpenLogFile {
public:
    // Appends `line` and flushes it; the error text when it cannot.
    std::optional<std::string> append(const QString& path, const std::string& line) {
        if (_file.isOpen() && (_file.fileName() != path || !QFileInfo(path).isFile())) _file.close();
        if (tryAppend(path, line)) return std::nullopt;
        _file.close();
        if (tryAppend(path, line)) return std::nullopt;
        std::string error = _file.errorString().toStdString();
        _file.close();
        return error;
    }

private:
    bool tryAppend(const QString& path, const std::string& line) {
        if (!_file.isOpen()) {
            _file.setFileName(path);
            // Created for the owner alone; one made by an older version is narrowed.
            if (!_file.open(QIODevice::WriteOnly | QIODevice::Append, owner_only_files::kFile)) return false;
            owner_only_files::restrictToOwner(path);
        }
        return _file.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size()) &&
               _file.flush();
    }

    QFile _file;
};

OpenLogFile& openLogFile() {
    static OpenLogFile file;
    return file;
}

}  // namespace

AppLoggerSinks AppLoggerSinks::standard(std::function<void(const std::string& text)> more) {
    auto developerLog = [more = std::move(more)](std::string_view tag, std::string_view message,
                                                 std::string_view error, std::string_view stackTrace) {
        const std::string text = developerText(tag, message, error, stackTrace);
        if (more) more(text);
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    return AppLoggerSinks{std::chrono::system_clock::now, std::move(developerLog), std::nullopt};
}

void AppLogger::setSinks(AppLoggerSinks sinks) { currentSinks() = std::move(sinks); }

AppLoggerSinks AppLogger::sinks() { return currentSinks(); }

QCoro::Task<void> AppLogger::initialize() {
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (directory.isEmpty()) throw std::runtime_error("no application-support directory");
    co_await initialize(directory);
}

QCoro::Task<void> AppLogger::initialize(const QString& directory) {
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create the log directory " + directory.toStdString());
    const QString path = directory + "/app.log";
    currentSinks().filePath = path;
    const QFileInfo info(path);
    if (info.exists() && info.size() > kMaxSizeAtStart) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, owner_only_files::kFile))
            throw std::runtime_error("cannot empty the log file: " + file.errorString().toStdString());
    }
    co_return;
}

std::optional<QString> AppLogger::filePath() { return currentSinks().filePath; }

void AppLogger::debug(std::string_view message, std::string_view tag) {
    // Checked first: DEBUG costs nothing in production.
    if (!AppConfig::isDevelopment()) return;
    write("DEBUG", message, tag, std::nullopt, std::nullopt);
}

void AppLogger::info(std::string_view message, std::string_view tag) {
    write("INFO", message, tag, std::nullopt, std::nullopt);
}

void AppLogger::warning(std::string_view message, std::string_view tag) {
    write("WARN", message, tag, std::nullopt, std::nullopt);
}

void AppLogger::error(std::string_view message, std::string_view tag) {
    write("ERROR", message, tag, std::nullopt, std::nullopt);
}

void AppLogger::error(std::string_view message, std::string_view tag, const std::exception_ptr& error,
                      std::optional<std::string_view> stackTrace) {
    write("ERROR", message, tag, error ? std::optional(errorText(error)) : std::nullopt, stackTrace);
}

void AppLogger::error(std::string_view message, std::string_view tag, std::string_view errorText,
                      std::optional<std::string_view> stackTrace) {
    write("ERROR", message, tag, std::string(errorText), stackTrace);
}

std::string AppLogger::formatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(micros);
    const long long fraction = (micros - seconds).count();
    const std::time_t whole = system_clock::to_time_t(time_point_cast<system_clock::duration>(seconds));
    std::tm local{};
    toLocalTime(whole, local);
    char buffer[48];
    const int millis = static_cast<int>(fraction / 1000);
    const int rest = static_cast<int>(fraction % 1000);
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    if (rest != 0) length += std::snprintf(buffer + length, sizeof buffer - length, "%03d", rest);
    return std::string(buffer, static_cast<std::size_t>(length));
}

void AppLogger::write(std::string_view level, std::string_view message, std::string_view tag,
                      const std::optional<std::string>& error, std::optional<std::string_view> stackTrace) {
    try {
        auto& sinks = currentSinks();
        std::string line = formatTime(sinks.clock()) + " [" + std::string(level) + "] [" + std::string(tag) + "] " +
                           std::string(message);
        // An error's text may quote anything it met: a server's answer, a core's output.
        const std::string errorLine = error ? outsideText(*error) : std::string();
        if (sinks.developerLog) sinks.developerLog(tag, message, errorLine, stackTrace.value_or(""));
        if (!sinks.filePath) return;
        if (error) line += "\nError: " + errorLine + "\n" + std::string(stackTrace.value_or(""));
        line += "\n";
        if (const auto failure = openLogFile().append(*sinks.filePath, line)) {
            // The entry already reached the developer log; callers rely on logging not failing.
            if (sinks.developerLog)
                sinks.developerLog("AppLogger", "cannot append to " + sinks.filePath->toStdString() + ": " + *failure,
                                   "", "");
        }
    } catch (...) {
        // Formatting or allocation failed: drop the entry rather than throw into the caller.
    }
}

}  // namespace tovra
