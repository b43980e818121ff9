#include "tovra_vpn/platform/windows/updater/update_settings.h"

#include "tovra_vpn/platform/windows/updater/update_build_settings.h"

#include <QDir>
#include <QStandardPaths>

namespace tovra {

namespace {
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }
}  // namespace

QString UpdateSettings::defaultUpdateDir() {
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return support.isEmpty() ? QString() : QDir(support).absoluteFilePath("update");
}

UpdateSettings UpdateSettings::fromBuild() {
    UpdateSettings settings;
    settings.updateDir = defaultUpdateDir();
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

QString UpdateSettings::installerPath() const {
    return updateDir.isEmpty() ? QString() : QDir(updateDir).absoluteFilePath("update.exe");
}

}  // namespace tovra
