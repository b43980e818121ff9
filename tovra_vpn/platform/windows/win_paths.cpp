#include "platform/windows/win_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tovra {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct PathState {
    std::optional<std::string> baseDir;           // computed once
    std::optional<std::string> baseDirOverride;   // tests
    std::optional<std::string> appSupportOverride;
    std::optional<std::string> dataDir;           // remembered after creation
    std::optional<std::string> powerShell;
};

PathState& state() {
    static PathState s;
    return s;
}

std::string native(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

std::string systemPowerShell() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("the system folder cannot be found");
    const QString system = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
    return native(system + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
#else
    return WinPaths::resolve("lib_win/PowerShell.exe");
#endif
}

}  // namespace

std::string WinPaths::join(std::string_view dir, std::string_view name) {
    std::string path(dir);
    path += kSeparator;
    path += name;
    return path;
}

std::string WinPaths::resolve(std::string_view relative) { return join(baseDir(), relative); }

std::string WinPaths::baseDir() {
    auto& s = state();
    if (s.baseDirOverride) return *s.baseDirOverride;
    if (!s.baseDir) s.baseDir = _baseDir();
    return *s.baseDir;
}

std::string WinPaths::_baseDir() {
    QString exe;
    if (QCoreApplication::instance()) {
        exe = QCoreApplication::applicationFilePath();
    } else {
        // Before the application object exists Qt cannot tell; ask the system.
#ifdef _WIN32
        wchar_t buffer[32768];
        const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
        if (length > 0 && length < std::size(buffer)) exe = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
#else
        exe = QStringLiteral("/proc/self/exe");
#endif
    }
    // Symlinks resolved, so a linked launcher still finds lib_win of the install.
    const QString resolved = QFileInfo(exe).canonicalFilePath();
    if (resolved.isEmpty() && exe.isEmpty()) throw std::runtime_error("the executable's folder cannot be found");
    return native(QFileInfo(resolved.isEmpty() ? exe : resolved).absolutePath());
}

QCoro::Task<std::string> WinPaths::dataDir() {
    auto& s = state();
    // A copy: QCoro's co_return moves from any lvalue it is given, which
    // would empty the remembered folder.
    if (s.dataDir) co_return std::string(*s.dataDir);
    const QString support = s.appSupportOverride
        ? QString::fromStdString(*s.appSupportOverride)
        : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty()) throw std::runtime_error("the application-support folder cannot be found");
    const std::string runtime = join(native(support), "runtime");
    if (!QDir().mkpath(QString::fromStdString(runtime)))
        throw std::runtime_error("cannot create the runtime folder " + runtime);
    s.dataDir = runtime;
    co_return runtime;
}

std::string WinPaths::powerShell() {
    auto& s = state();
    if (s.powerShell) return *s.powerShell;
    return systemPowerShell();
}

void WinPaths::setPowerShellPath(std::optional<std::string> path) { state().powerShell = std::move(path); }

void WinPaths::setBaseDirForTesting(std::optional<std::string> dir) { state().baseDirOverride = std::move(dir); }

void WinPaths::setAppSupportDirForTesting(std::optional<std::string> dir) {
    auto& s = state();
    s.appSupportOverride = std::move(dir);
    s.dataDir.reset();
}

}  // namespace tovra
