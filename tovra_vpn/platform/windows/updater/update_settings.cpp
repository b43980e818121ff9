/*
 * Fills the update settings from the build's constants and prepares or clears the folder that
 * holds the installer. Both folder operations go through _withUpdateDir, which creates the levels
 * above the client's own and passes the folder on to the win32 functions. Their result is empty on
 * success and otherwise gives the reason.
 */
#include "tovra_vpn/platform/windows/updater/update_settings.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/updater/update_build_settings.h"
#include "tovra_vpn/platform/windows/win32/admin_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

namespace tovra {

namespace {
// Passes the length along, since a string_view need not end in a NUL.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }
}  // namespace

QString UpdateSettings::defaultUpdateDir() {
    std::string error;
    // On Windows there is no second choice: a folder in the user's profile could be written
    // without administrator rights. The empty path returned instead makes _withUpdateDir refuse.
    if (const auto admin = win32::adminDataFolder("update", error)) return QString::fromStdString(admin->path);
#ifdef Q_OS_WIN
    return QString();
#else
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return support.isEmpty() ? QString() : QDir(support).absoluteFilePath("update");
#endif
}

UpdateSettings UpdateSettings::fromBuild() {
    // Fields not set below keep their defaults, among them the empty hooks and module path.
    UpdateSettings settings;
    settings.updateDir = defaultUpdateDir();
#ifdef Q_OS_WIN
    // "Tovra VPN", the user's SID and "update".
    settings.updateDirOwnLevels = 3;
#endif
    settings.fileServerUrl = text(update_build_settings::kFileServerUrl);
    settings.sftpHost = text(update_build_settings::kSftpHost);
    settings.sftpPort = update_build_settings::kSftpPort;
    settings.sftpUser = text(update_build_settings::kSftpUser);
    settings.sftpPrivateKey = std::string(update_build_settings::kSftpPrivateKey);
    settings.sftpHostKey = std::string(update_build_settings::kSftpHostKey);
    settings.installerPublisher = std::string(update_build_settings::kInstallerPublisher);
    settings.installerSignerSha256 = std::string(update_build_settings::kInstallerSignerSha256);
    return settings;
}

namespace {

// Leaves a trace of each part that was replaced, with both paths and the reason.
void logMoves(const std::vector<win32::MovedAside>& moved) {
    for (const auto& part : moved)
        AppLogger::warning("Moved " + outsideText(part.from) + " aside to " + outsideText(part.to) +
                               " and made it afresh: " + outsideText(part.reason),
                           "WinUpdate");
}

}  // namespace

std::optional<std::string> UpdateSettings::_withUpdateDir(
    const std::function<std::optional<std::string>(const win32::OwnFolder&)>& use) const {
    if (updateDir.isEmpty()) return "no update folder";
    // cleanPath also drops a trailing separator, which would otherwise use up one step of the loop
    // below.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(updateDir));
    // The folders above the client's own parts are made as any folder is.
    QString above = folder;
    for (int level = 0; level < updateDirOwnLevels; ++level) above = QFileInfo(above).path();
    if (!QDir().mkpath(above)) return "cannot create " + QDir::toNativeSeparators(above).toStdString();
    return use({folder.toStdString(), updateDirOwnLevels});
}

std::optional<std::string> UpdateSettings::updateDirRefusal() const {
    return _withUpdateDir([](const win32::OwnFolder& folder) {
        std::vector<win32::MovedAside> moved;
        auto refusal = win32::prepareOwnFolder(folder, &moved);
        // Logged before the return, so that moves are recorded even when the folder is refused.
        logMoves(moved);
        return refusal;
    });
}

std::optional<std::string> UpdateSettings::removeInstaller() const {
    return _withUpdateDir([](const win32::OwnFolder& folder) {
        std::vector<win32::MovedAside> moved;
        // The name must stay the same as in installerPath, or another file than the installer
        // would be removed.
        auto failure = win32::removeOwnFile(folder, "update.exe", &moved);
        logMoves(moved);
        return failure;
    });
}

QString UpdateSettings::installerPath() const {
    // Only builds the path; it neither creates nor checks the folder, which is what
    // updateDirRefusal does.
    return updateDir.isEmpty() ? QString() : QDir(updateDir).absoluteFilePath("update.exe");
}

}  // namespace tovra
