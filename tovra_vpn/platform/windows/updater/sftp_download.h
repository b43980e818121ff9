#pragma once

#include "tovra_vpn/platform/windows/updater/sftp_transfer.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace tovra {

// One SFTP download of "/files/<name>" into a local file. libssh blocks, so
// the transfer runs on one worker thread of its own, through the SFTP module
// (see sftp_transfer.h); progress and the result are posted back to the
// thread that owns this object. `cancel` stops it.
class SftpDownload final : public QObject {
    Q_OBJECT
public:
    using Request = SftpRequest;

    // `modulePath` empty: the SFTP module beside the program.
    explicit SftpDownload(QObject* parent = nullptr, QString modulePath = QString());
    // Cancels and waits for the worker.
    ~SftpDownload() override;

    // Starts the worker; call once.
    void start(Request request);
    void cancel();

signals:
    void sizeKnown(qint64 total);
    void progress(qint64 received);
    // `error` is empty on success.
    void finished(QString error);

private:
    void run(Request request);

    const QString _modulePath;
    const std::shared_ptr<SftpCancel> _cancel;
    std::thread _worker;
};

}  // namespace tovra
