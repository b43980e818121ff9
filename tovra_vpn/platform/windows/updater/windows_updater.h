#pragma once

#include "tovra_vpn/platform/windows/updater/update_settings.h"
#include "tovra_vpn/platform/windows/updater/updater_error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tovra {

class SftpDownload;

// One self-update: the installer is fetched from the version check's link,
// else from the update-file server, else over SFTP, into the per-user update
// folder; it runs only after its signature and publisher are checked, while
// our handle keeps it from being changed. Owned by the view that drives it.
class WindowsUpdater final : public QObject {
    Q_OBJECT
public:
    explicit WindowsUpdater(UpdateSettings settings = UpdateSettings::fromBuild(), QObject* parent = nullptr);
    ~WindowsUpdater() override;

    // Nothing when cancelled before or during the work; after a clean
    // installer run the process ends and this never completes.
    QCoro::Task<std::optional<UpdaterError>> downloadAndRun(QString link);
    // 0..100; 0 while no size is known.
    int percent() const;
    // Stops the work and removes the partial installer; never fails.
    QCoro::Task<void> cancel();
    void dispose();
    // Removes an installer left from an earlier run; never fails.
    static QCoro::Task<void> deleteStaleUpdate(UpdateSettings settings = UpdateSettings::fromBuild());

    qint64 total() const { return _total; }
    qint64 received() const { return _received; }

signals:
    void totalChanged(qint64 total);
    void receivedChanged(qint64 received);

private:
    QCoro::Task<bool> _downloadHttps(QString url);
    QCoro::Task<std::optional<UpdaterError>> _downloadSftpAndRun(QString fileName);
    QCoro::Task<std::optional<UpdaterError>> _runUpdate();
    void _closeResources();
    void setTotal(qint64 total);
    void setReceived(qint64 received);
    void removeInstaller() const;

    UpdateSettings _settings;
    // Shared with the download in flight, which may outlive the updater.
    std::shared_ptr<QNetworkAccessManager> _http;
    QPointer<QNetworkReply> _reply;
    QPointer<SftpDownload> _sftp;
    bool _cancelled = false;
    bool _disposed = false;
    qint64 _total = 0;
    qint64 _received = 0;
};

}  // namespace tovra
