#include "tovra_vpn/platform/windows/win_paths.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/win32/admin_folder.h"
#include "tovra_vpn/platform/windows/win32/system_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tovra {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string native(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

std::string executableFolder() {
    QString exe;
    if (QCoreApplication::instance()) {
        exe = QCoreApplication::applicationFilePath();
    } else if (const auto path = win32::executablePath()) {
        // Before the application object exists Qt cannot tell; ask the system.
        exe = QString::fromStdString(*path);
    }
    // Symlinks resolved, so a linked launcher still finds lib_win of the install.
    const QString resolved = QFileInfo(exe).canonicalFilePath();
    if (resolved.isEmpty() && exe.isEmpty()) throw std::runtime_error("the executable's folder cannot be found");
    return native(QFileInfo(resolved.isEmpty() ? exe : resolved).absolutePath());
}

}  // namespace

WinPaths::Folders WinPaths::thisProcess() {
    std::string error;
    if (const auto admin = win32::adminDataFolder("runtime", error)) {
        const std::string& runtime = admin->path;
        return {executableFolder(), runtime.substr(0, runtime.find_last_of("\\/")), std::nullopt, admin->ownLevels};
    }
#ifdef _WIN32
    // No runtime folder: a connection then fails, and says so.
    return {executableFolder(), std::string(), std::nullopt, 3};
#else
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return {executableFolder(), support.isEmpty() ? std::string() : native(support), std::nullopt};
#endif
}

WinPaths::WinPaths(Folders folders) : _folders(std::move(folders)) {}

std::string WinPaths::join(std::string_view dir, std::string_view name) {
    std::string path(dir);
    path += kSeparator;
    path += name;
    return path;
}

std::string WinPaths::resolve(std::string_view relative) const { return join(_folders.baseDir, relative); }

QCoro::Task<std::string> WinPaths::dataDir() {
    // A copy: QCoro's co_return moves from any lvalue it is given, which
    // would empty the remembered folder.
    if (_dataDir) co_return std::string(*_dataDir);
    if (_folders.appSupportDir.empty()) throw std::runtime_error("the application-support folder cannot be found");
    const std::string runtime = join(native(QString::fromStdString(_folders.appSupportDir)), "runtime");
    // The folders above the client's own parts are made as any folder is.
    QString above = QString::fromStdString(runtime);
    for (int level = 0; level < _folders.ownLevels; ++level) above = QFileInfo(above).path();
    if (!QDir().mkpath(above)) throw std::runtime_error("cannot create the runtime folder " + runtime);
    // The configurations in it carry user ids and the control secret and are
    // read by the elevated cores; the cores' own logs are made in it.
    if (const auto refusal = runtimeFolderRefusal(runtime))
        throw std::runtime_error("the runtime folder is refused: " + *refusal);
    _dataDir = runtime;
    co_return runtime;
}

std::optional<std::string> WinPaths::runtimeFolderRefusal(const std::string& runtime) const {
    std::vector<win32::MovedAside> moved;
    auto refusal = win32::prepareOwnFolder({runtime, _folders.ownLevels}, &moved);
    for (const auto& part : moved)
        AppLogger::warning("Moved " + outsideText(part.from) + " aside to " + outsideText(part.to) +
                               " and made it afresh: " + outsideText(part.reason),
                           "VpnWindows");
    return refusal;
}

std::string WinPaths::powerShell() const {
    if (_folders.powerShell) return *_folders.powerShell;
#ifdef _WIN32
    const auto system = win32::systemDirectory();
    if (!system) throw std::runtime_error("the system folder cannot be found");
    return native(QString::fromStdString(*system) + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
#else
    return resolve("lib_win/PowerShell.exe");
#endif
}

}  // namespace tovra
