#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <utility>

namespace tovra::test {

// Every write into a folder fails for one scope, as on a disk that takes
// nothing more, also for root: the folder moves aside and a plain file takes
// its name, so nothing below that name can be created or replaced. The
// folder and its content come back afterwards.
class BlockedFolder {
public:
    explicit BlockedFolder(QString path) : _path(std::move(path)), _aside(_path + ".blocked-aside") {
        if (!QDir().rename(_path, _aside)) return;
        QFile blocker(_path);
        _ok = blocker.open(QIODevice::WriteOnly);
    }
    ~BlockedFolder() { lift(); }
    BlockedFolder(const BlockedFolder&) = delete;
    BlockedFolder& operator=(const BlockedFolder&) = delete;

    bool ok() const { return _ok; }
    // Ends the block before the scope does.
    void lift() {
        if (!QFileInfo(_aside).isDir()) return;
        QFile::remove(_path);
        QDir().rename(_aside, _path);
    }

private:
    QString _path;
    QString _aside;
    bool _ok = false;
};

}  // namespace tovra::test
