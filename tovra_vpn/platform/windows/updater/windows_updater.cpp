#include "tovra_vpn/platform/windows/updater/windows_updater.h"

#include "async/signal_wait.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "platform/error_text.h"
#include "tovra_vpn/platform/windows/updater/sftp_download.h"
#include "tovra_vpn/platform/windows/updater/update_file_name.h"
#include "tovra_vpn/platform/windows/win32/own_environment.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tovra {

namespace {

constexpr const char* kTag = "WinUpdate";

std::string str(const QString& text) { return text.toStdString(); }

void endProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

WindowsUpdater::WindowsUpdater(UpdateSettings settings, QObject* parent)
    : QObject(parent),
      _settings(std::move(settings)),
      _http(new QNetworkAccessManager, [](QNetworkAccessManager* http) { http->deleteLater(); }) {
    // Redirects may move between hosts but never from https to http.
    _http->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

WindowsUpdater::~WindowsUpdater() {
    // As a cancel: a download under way ends now (abort finishes the reply at
    // once, while this object is still whole), and the worker stops.
    _cancelled = true;
    if (_reply) _reply->abort();
    _closeResources();
}

void WindowsUpdater::setTotal(qint64 total) {
    if (_disposed || total == _total) return;
    _total = total;
    emit totalChanged(total);
}

void WindowsUpdater::setReceived(qint64 received) {
    if (_disposed || received == _received) return;
    _received = received;
    emit receivedChanged(received);
}

int WindowsUpdater::percent() const {
    if (_total <= 0) return 0;
    const double share = static_cast<double>(_received) / static_cast<double>(_total) * 100.0;
    return static_cast<int>(std::clamp(share, 0.0, 100.0));
}

void WindowsUpdater::dispose() {
    _disposed = true;
    disconnect(this, &WindowsUpdater::totalChanged, nullptr, nullptr);
    disconnect(this, &WindowsUpdater::receivedChanged, nullptr, nullptr);
}

void WindowsUpdater::removeInstaller() const {
    // The folder is checked first, as before every use: a link in its place
    // must not make the elevated client remove what it points to.
    if (_settings.updateDir.isEmpty()) return;
    if (const auto failure = _settings.removeInstaller())
        AppLogger::warning("The installer was not removed: " + outsideText(*failure), kTag);
}

QCoro::Task<std::optional<UpdaterError>> WindowsUpdater::downloadAndRun(QString link) {
    QPointer<WindowsUpdater> self(this);
    if (_cancelled) co_return std::nullopt;
    const bool fromLink = co_await _downloadHttps(link);
    if (!self) co_return std::nullopt;
    if (_cancelled) {
        removeInstaller();
        co_return std::nullopt;
    }
    if (fromLink) co_return co_await _runUpdate();

    const QString name = _fileNameFromLink(link);
    bool fromServer = false;
    if (_settings.fileServerUrl.isEmpty())
        AppLogger::warning("HTTPS update download failed: no update-file server is configured", kTag);
    else
        fromServer = co_await _downloadHttps(_settings.fileServerUrl + name);
    if (!self) co_return std::nullopt;
    if (_cancelled) {
        removeInstaller();
        co_return std::nullopt;
    }
    if (fromServer) co_return co_await _runUpdate();

    co_return co_await _downloadSftpAndRun(name);
}

QCoro::Task<bool> WindowsUpdater::_downloadHttps(QString address) {
    QPointer<WindowsUpdater> self(this);
    const QUrl url(address, QUrl::StrictMode);
    // Only https: the installer must come from a server that proved who it is.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        AppLogger::warning("HTTPS update download failed: not an https address", kTag);
        co_return false;
    }
    const QString path = _settings.installerPath();
    if (path.isEmpty()) {
        AppLogger::warning("HTTPS update download failed: no update folder", kTag);
        co_return false;
    }
    if (const auto refusal = _settings.updateDirRefusal()) {
        AppLogger::warning("HTTPS update download failed: the update folder is refused: " + outsideText(*refusal),
                           kTag);
        co_return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        AppLogger::warning("HTTPS update download failed: " + outsideText(str(file.errorString())), kTag);
        co_return false;
    }

    QNetworkRequest request(url);
    if (!_settings.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() + _settings.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    const auto http = _http;
    // What removes the file should the updater go meanwhile.
    const UpdateSettings folder = _settings.folderOnly();
    QNetworkReply* reply = http->get(request);
    _reply = reply;

    bool stalled = false;
    bool writeFailed = false;
    QTimer inactivity;
    inactivity.setSingleShot(true);
    inactivity.setInterval(_settings.inactivityLimit);
    QObject::connect(&inactivity, &QTimer::timeout, reply, [&stalled, reply] {
        stalled = true;
        reply->abort();
    });
    const auto successful = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    // Progress counts the body as it arrives; only a size the server
    // announced is a total (Qt reports the counted size once it is complete).
    qint64 got = 0;
    const auto take = [&, self, reply](const QByteArray& chunk) {
        if (chunk.isEmpty()) return;
        got += chunk.size();
        if (self) {
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0) setTotal(length);
            setReceived(got);
        }
        if (!successful() || writeFailed) return;
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
        inactivity.start();
        take(reply->readAll());
    });
    inactivity.start();

    co_await qCoro(reply).waitForFinished();
    inactivity.stop();
    if (!self) {
        // The updater went away mid-download: nobody will run or remove it.
        reply->deleteLater();
        file.close();
        if (const auto failure = folder.removeInstaller())
            AppLogger::warning("The installer was not removed: " + outsideText(*failure), kTag);
        co_return false;
    }
    if (reply->isOpen()) take(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString errorString = reply->errorString();
    reply->deleteLater();

    QString failure;
    if (stalled) failure = QStringLiteral("no data for %1 ms").arg(_settings.inactivityLimit.count());
    else if (_cancelled) failure = QStringLiteral("cancelled");
    else if (networkError != QNetworkReply::NoError) failure = errorString;
    else if (status < 200 || status > 299) failure = QStringLiteral("status %1").arg(status);
    else if (writeFailed || !file.flush()) failure = file.errorString();
    file.close();
    if (!failure.isEmpty()) {
        AppLogger::warning("HTTPS update download failed: " + outsideText(str(failure)), kTag);
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<UpdaterError>> WindowsUpdater::_downloadSftpAndRun(QString fileName) {
    QPointer<WindowsUpdater> self(this);
    const QString path = _settings.installerPath();
    QString failure;
    const auto refusal = path.isEmpty() ? std::nullopt : _settings.updateDirRefusal();
    if (path.isEmpty()) {
        failure = QStringLiteral("no update folder");
    } else if (refusal) {
        failure = QStringLiteral("the update folder is refused: ") + QString::fromStdString(*refusal);
    } else {
        SftpDownload::Request request;
        request.host = str(_settings.sftpHost);
        request.port = _settings.sftpPort;
        request.user = str(_settings.sftpUser);
        request.privateKey = _settings.sftpPrivateKey;
        request.hostKey = _settings.sftpHostKey;
        request.remotePath = "/files/" + str(fileName);
        request.localPath = str(QDir::toNativeSeparators(path));
        request.inactivityLimit = _settings.inactivityLimit;

        // The transfer belongs to this call, not to the updater: when the
        // updater goes first, the worker is cancelled and this call still ends.
        const auto download = std::make_unique<SftpDownload>(nullptr, _settings.sftpModule);
        _sftp = download.get();
        connect(download.get(), &SftpDownload::sizeKnown, this, [this](qint64 size) { setTotal(size); });
        connect(download.get(), &SftpDownload::progress, this, [this](qint64 got) { setReceived(got); });
        download->start(std::move(request));
        const UpdateSettings folder = _settings.folderOnly();
        const QString outcome = co_await qCoro(download.get(), &SftpDownload::finished);
        if (!self) {
            if (const auto failure = folder.removeInstaller())
                AppLogger::warning("The installer was not removed: " + outsideText(*failure), kTag);
            co_return std::nullopt;
        }
        failure = outcome;
        _closeResources();
        _sftp = nullptr;
    }
    if (!failure.isEmpty()) {
        AppLogger::error("SFTP update download failed: " + outsideText(str(failure)), kTag);
        if (_cancelled) {
            removeInstaller();
            co_return std::nullopt;
        }
        co_return UpdaterError::downloadFailed;
    }
    if (_cancelled) {
        removeInstaller();
        co_return std::nullopt;
    }
    co_return co_await _runUpdate();
}

void WindowsUpdater::_closeResources() {
    // Shuts the socket down; the worker then ends and writes no more.
    if (_sftp) _sftp->cancel();
}

QCoro::Task<std::optional<UpdaterError>> WindowsUpdater::_runUpdate() {
    const QString path = _settings.installerPath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        AppLogger::error("update file missing: update.exe", kTag);
        co_return UpdaterError::fileNotFound;
    }
    // Its folder leads the installer's library search: checked once more.
    if (const auto refusal = _settings.updateDirRefusal()) {
        AppLogger::error("the update folder is refused: " + outsideText(*refusal), kTag);
        co_return UpdaterError::runFailed;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    try {
        // Held until the installer has ended: nobody can swap the file
        // between the check and the start.
        const win32::InstallerFile installer(str(QDir::toNativeSeparators(absolute)));
#ifndef Q_OS_WIN
        // A downloaded file has no execute permission here; Windows has none to give.
        QFile::setPermissions(absolute, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
        const win32::InstallerSigner signer{_settings.installerPublisher, _settings.installerSignerSha256};
        const auto refusal = _settings.verifier ? _settings.verifier(installer, signer)
                                                : win32::checkInstallerSignature(installer, signer);
        if (refusal) {
            AppLogger::error("installer check failed: " + outsideText(*refusal), kTag);
            co_return UpdaterError::runFailed;
        }

        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setProgram(absolute);
        process.setArguments({QStringLiteral("/s")});
        // Its current folder is its own, and its environment the system's
        // with TEMP and TMP there too: the user's variables (TEMP, PATH) are
        // any program's of the user to set, and it runs elevated.
        process.setWorkingDirectory(_settings.updateDir);
        std::string warning;
        QProcessEnvironment environment;
        for (const std::string& entry :
             win32::ownEnvironment(str(QDir::toNativeSeparators(_settings.updateDir)), warning)) {
            const std::size_t equals = entry.find('=');
            environment.insert(QString::fromStdString(entry.substr(0, equals)),
                               QString::fromStdString(entry.substr(equals + 1)));
        }
        if (!warning.empty()) AppLogger::warning("the installer's environment: " + outsideText(warning), kTag);
        process.setProcessEnvironment(environment);
        // Nothing to read: its input is at its end, not a pipe we hold open.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QIODevice::ReadOnly);
        if (process.state() == QProcess::Starting) {
            // Until it has started or failed to start. (QCoro cannot wait for
            // QProcess::started: it is a private signal.)
            SignalWait settled;
            settled.on(&process, &QProcess::started).on(&process, &QProcess::errorOccurred);
            co_await settled.ended();
        }
        if (process.error() == QProcess::FailedToStart) {
            AppLogger::error("run installer failed", kTag, str(process.errorString()));
            co_return UpdaterError::runFailed;
        }
        if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
        const QString errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
        if (process.exitStatus() != QProcess::NormalExit) {
            AppLogger::error("run installer failed", kTag, "the installer crashed");
            co_return UpdaterError::runFailed;
        }
        if (process.exitCode() != 0) {
            AppLogger::error("installer exit code " + std::to_string(process.exitCode()), kTag);
            co_return UpdaterError::runFailed;
        }
        if (!errorOutput.isEmpty()) {
            AppLogger::error("installer stderr: " + outsideText(str(errorOutput)), kTag);
            co_return UpdaterError::runFailed;
        }
    } catch (...) {
        AppLogger::error("run installer failed", kTag, std::current_exception());
        co_return UpdaterError::runFailed;
    }
    if (_settings.exitProcess) _settings.exitProcess(0);
    else endProcess(0);
    // Only a test's exit hook comes back here.
    co_return std::nullopt;
}

QCoro::Task<void> WindowsUpdater::cancel() {
    _cancelled = true;
    if (_reply) _reply->abort();
    _http->clearConnectionCache();
    _closeResources();
    removeInstaller();
    co_return;
}

QCoro::Task<void> WindowsUpdater::deleteStaleUpdate(UpdateSettings settings) {
    if (settings.updateDir.isEmpty()) co_return;
    if (const auto failure = settings.removeInstaller())
        AppLogger::warning("Delete stale update.exe failed: " + outsideText(*failure), kTag);
    co_return;
}

}  // namespace tovra
