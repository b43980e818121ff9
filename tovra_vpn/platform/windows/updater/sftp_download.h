#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovra {

// One SFTP download of "/files/<name>" into a local file. libssh blocks, so
// the transfer runs on one worker thread of its own; progress and the result
// are posted back to the thread that owns this object. `cancel` stops it:
// the flag is seen before each chunk and the socket is shut down so that a
// call waiting on the network returns at once.
class SftpDownload final : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::string host;
        int port = 22;
        std::string user;
        std::string privateKey;  // OpenSSH private-key text
        std::string hostKey;     // "type base64 [comment]"
        std::string remotePath;
        std::string localPath;   // emptied, then written
        std::chrono::milliseconds inactivityLimit{30000};
    };

    explicit SftpDownload(QObject* parent = nullptr);
    // Cancels and waits for the worker.
    ~SftpDownload() override;

    // Starts the worker; call once.
    void start(Request request);
    void cancel();
    bool isRunning() const { return _worker.joinable() && !_done; }

signals:
    void sizeKnown(qint64 total);
    void progress(qint64 received);
    // `error` is empty on success.
    void finished(QString error);

private:
    struct Shared;
    void run(Request request);

    std::shared_ptr<Shared> _shared;
    std::thread _worker;
    bool _done = false;
};

}  // namespace tovra
