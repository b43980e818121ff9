#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"

#include "tovra_vpn/core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedPointer>

namespace tovra {

namespace {

constexpr char kEndOfLink = '\n';

std::optional<QUrl> parseLink(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    const QUrl url(QString::fromUtf8(bytes), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace

std::optional<QUrl> linkFromArguments(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return std::nullopt;
    return parseLink(QByteArray(argv[1]));
}

LocalDeepLinkReceiver::LocalDeepLinkReceiver(QString channelName, std::optional<QUrl> initialLink, QObject* parent)
    : DeepLinkReceiver(parent), _channelName(std::move(channelName)), _initialLink(std::move(initialLink)),
      _server(new QLocalServer(this)) {
    // Only this user's processes may hand links over.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &LocalDeepLinkReceiver::accept);
}

LocalDeepLinkReceiver::~LocalDeepLinkReceiver() = default;

QString LocalDeepLinkReceiver::defaultChannelName() {
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("tovra-vpn-") +
           QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16));
}

bool LocalDeepLinkReceiver::handOver(const QString& channelName, const std::optional<QUrl>& link,
                                     std::chrono::milliseconds limit) {
    QLocalSocket socket;
    socket.connectToServer(channelName);
    if (!socket.waitForConnected(static_cast<int>(limit.count()))) return false;
    QByteArray message = link ? link->toString(QUrl::FullyEncoded).toUtf8() : QByteArray();
    message.append(kEndOfLink);
    socket.write(message);
    if (!socket.waitForBytesWritten(static_cast<int>(limit.count()))) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(static_cast<int>(limit.count()));
    return true;
}

bool LocalDeepLinkReceiver::listen() {
    if (_server->listen(_channelName)) return true;
    // A channel left behind by a process that crashed: nobody answers it.
    if (_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(_channelName);
        if (_server->listen(_channelName)) return true;
    }
    AppLogger::error("Cannot listen for links of later starts", "Deeplink", _server->errorString().toStdString());
    return false;
}

std::optional<QUrl> LocalDeepLinkReceiver::takeInitialLink() { return std::exchange(_initialLink, std::nullopt); }

void LocalDeepLinkReceiver::accept() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        auto buffer = QSharedPointer<QByteArray>::create();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf(kEndOfLink);
            if (end < 0) {
                if (buffer->size() > kMaxLinkBytes) {
                    AppLogger::warning("A link handed over was too long and is ignored", "Deeplink");
                    socket->disconnectFromServer();
                }
                return;
            }
            const QByteArray bytes = buffer->left(end);
            socket->disconnectFromServer();
            if (bytes.size() > kMaxLinkBytes) {
                AppLogger::warning("A link handed over was too long and is ignored", "Deeplink");
                emit activationRequested();
                return;
            }
            emit activationRequested();
            if (auto link = parseLink(bytes)) {
                emit linkReceived(*link);
            } else if (!bytes.isEmpty()) {
                AppLogger::warning("A link handed over could not be read and is ignored", "Deeplink");
            }
        });
    }
}

}  // namespace tovra
