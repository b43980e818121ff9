#include "tovra_vpn/core/utils/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovra::owner_only_files {

bool restrictToOwner(const QString& path) {
#ifdef Q_OS_WIN
    (void)path;
    return true;
#else
    const QFileInfo info(path);
    if (!info.exists()) return true;
    const QFileDevice::Permissions wanted = info.isDir() ? kFolder : kFile;
    // Qt reports the owner's bits twice (as owner and as user).
    constexpr QFileDevice::Permissions mask = kFolder | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
                                              QFileDevice::ExeOther;
    if ((info.permissions() & mask) == wanted) return true;
    return QFile::setPermissions(path, wanted);
#endif
}

bool restrictToOwner(QFileDevice& file) {
#ifdef Q_OS_WIN
    (void)file;
    return true;
#else
    return file.setPermissions(kFile);
#endif
}

bool makeFolder(const QString& path) {
    return QDir().mkpath(path) && QFileInfo(path).isDir() && restrictToOwner(path);
}

}  // namespace tovra::owner_only_files
