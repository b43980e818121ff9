#include "tovra_vpn/platform/windows/win_paths.h"

#include "tovra_vpn/core/utils/owner_only_files.h"
#include "tovra_vpn/platform/windows/win32/system_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>
#include <utility>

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
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return {executableFolder(), support.isEmpty() ? std::string() : native(support), std::nullopt};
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
    // The configurations in it carry user ids and the control secret; the
    // cores' own logs in it are made with their modes, so the folder keeps them in.
    if (!owner_only_files::makeFolder(QString::fromStdString(runtime)))
        throw std::runtime_error("cannot create the runtime folder " + runtime + " for its owner only");
    _dataDir = runtime;
    co_return runtime;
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
