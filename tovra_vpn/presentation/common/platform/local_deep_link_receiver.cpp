/*
 * Lets one client run per user and carries links from later starts to it over a local socket. The
 * running client calls listen(), after which accept() takes each connection and read() turns its
 * bytes into signals. A later start calls handOver(), which blocks while it connects, checks the
 * peer and writes one message. A message is the encoded link, possibly empty, followed by a
 * newline. Receiving depends on the event loop; handing over does not.
 */
#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"

#include "command_line.h"
#include "single_instance.h"
#include "tovra_vpn/core/utils/app_logger.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace tovra {

namespace {

// A fully encoded URL holds no raw newline, so this byte cannot occur inside a link.
constexpr char kEndOfLink = '\n';
constexpr const char* kTag = "Deeplink";
constexpr const char* kChannelBase = "tovra-vpn";

std::optional<QUrl> parseLink(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    // Strict mode refuses a malformed URL instead of repairing it. The scheme check is needed as
    // well: a bare word such as "keys" is a valid relative URL, but has no scheme and gives none.
    const QUrl url(QString::fromUtf8(bytes), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

bool peerIsThisUser(const QLocalSocket& socket, win32::ChannelEnd end) {
    return win32::peerIsCurrentUser(static_cast<std::intptr_t>(socket.socketDescriptor()), end);
}

}  // namespace

std::optional<QUrl> linkFromArguments(const std::vector<std::string>& arguments) {
    // Element 0 is the program itself, so a list of one holds no link.
    if (arguments.size() < 2) return std::nullopt;
    return parseLink(QByteArray::fromStdString(arguments[1]));
}

std::optional<QUrl> linkFromArguments(int argc, char** argv) {
    return linkFromArguments(win32::commandLineArguments(argc, argv));
}

LocalDeepLinkReceiver::LocalDeepLinkReceiver(Channel channel, std::optional<QUrl> initialLink, QObject* parent)
    : DeepLinkReceiver(parent),
      _channel(std::move(channel)),
      _initialLink(std::move(initialLink)),
      _server(new QLocalServer(this)) {
    // Only this user's processes may hand links over.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &LocalDeepLinkReceiver::accept);
}

// The empty lock name makes listen() skip the lock.
LocalDeepLinkReceiver::LocalDeepLinkReceiver(QString channelName, std::optional<QUrl> initialLink, QObject* parent)
    : LocalDeepLinkReceiver(Channel{std::move(channelName), {}, {}}, std::move(initialLink), parent) {}

LocalDeepLinkReceiver::~LocalDeepLinkReceiver() = default;

std::optional<LocalDeepLinkReceiver::Channel> LocalDeepLinkReceiver::defaultChannel(std::string* whyNone) {
    std::string error;
    const QString appFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const std::optional<win32::InstanceChannel> channel =
        win32::instanceChannel(kChannelBase, error, QFile::encodeName(appFolder).toStdString());
    if (!channel) {
        AppLogger::error("No channel for links of later starts: no folder only this user can create", kTag, error);
        if (whyNone) *whyNone = error;
        return std::nullopt;
    }
    Channel result{QString::fromStdString(channel->name), channel->lockName,
                   QString::fromStdString(channel->fallbackReason)};
    if (!result.fallbackReason.isEmpty()) {
        AppLogger::warning("The channel for links of later starts is in the client's own folder: " +
                               outsideText(channel->fallbackReason),
                           kTag);
    }
    return result;
}

bool LocalDeepLinkReceiver::handOver(const QString& channelName, const std::optional<QUrl>& link,
                                     std::chrono::milliseconds limit, QString* failure) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers connecting and writing: with a limit of 2000 ms, a connection made after
    // 1500 ms leaves 500 ms for the write. The steady clock keeps it unaffected by changes to the
    // system time.
    const Clock::time_point deadline = Clock::now() + limit;
    const auto remaining = [deadline] {
        // Clamped at 0 because Qt's wait functions take -1 as no timeout at all.
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    const auto fail = [failure](const QString& why) {
        if (failure) *failure = why;
        return false;
    };
    const auto seconds = QString::number(static_cast<double>(limit.count()) / 1000.0);
    QLocalSocket socket;
    // An attempt can fail at once when nobody listens yet, so the loop pauses between tries. The
    // pause is at most 50 ms and never passes the deadline: with 20 ms left it sleeps 20.
    for (;;) {
        socket.connectToServer(channelName);
        if (socket.waitForConnected(remaining())) break;
        const QString error = socket.errorString();
        socket.abort();
        if (remaining() == 0) {
            return fail(QStringLiteral("the running client did not answer on its channel within ") + seconds +
                        QStringLiteral(" s (") + error + ')');
        }
        QThread::msleep(static_cast<unsigned long>(std::min(50, remaining())));
    }
    // Checked before the first byte is written, so another user's process never sees the link.
    if (!peerIsThisUser(socket, win32::ChannelEnd::client)) {
        AppLogger::error("The channel for links is held by another user; nothing is handed over", kTag);
        socket.abort();
        return fail(QStringLiteral("the channel for links is held by another user"));
    }
    // Without a link the message is the newline alone, which still activates the running client.
    QByteArray message = link ? link->toString(QUrl::FullyEncoded).toUtf8() : QByteArray();
    message.append(kEndOfLink);
    socket.write(message);
    // At least 1 ms, so a connection made right at the deadline still gets a chance to write.
    if (!socket.waitForBytesWritten(std::max(1, remaining()))) {
        return fail(QStringLiteral("the running client took the connection but not the link (") +
                    socket.errorString() + ')');
    }
    socket.disconnectFromServer();
    // The bytes are already written here, so the outcome of this wait does not change the result.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(std::max(1, remaining()));
    return true;
}

bool LocalDeepLinkReceiver::listen() {
    _heldElsewhere = false;
    // A lock from an earlier call is kept, so calling listen() again does not compete with itself.
    // It is held for as long as this object lives, even when listening fails below.
    if (!_channel.lockName.empty() && !_lock) {
        std::string error;
        _lock = win32::lockInstance(_channel.lockName, error);
        if (!_lock) {
            _heldElsewhere = true;
            AppLogger::info("Another start of this user runs: " + outsideText(error), kTag);
            return false;
        }
    }
    // The pipe made here carries the label the user's hand-over program
    // needs; the server's own instances join it.
    std::string unprimed;
    std::shared_ptr<void> primed = win32::primeChannel(_channel.name.toStdString(), unprimed);
    if (!primed) AppLogger::warning("The channel for links is made without its own access list: " + outsideText(unprimed), kTag);
    const bool listening = _server->listen(_channel.name);
    // Released only after listen(), since the server's pipe has to be made while the primed one
    // still exists.
    primed.reset();
    if (listening) return checkAccess();
    // A channel left behind by a process that crashed: nobody answers it.
    if (_server->serverError() == QAbstractSocket::AddressInUseError) {
        // When a lock is configured it is already held here, so the name is not taken from another
        // client that holds the same lock.
        QLocalServer::removeServer(_channel.name);
        if (_server->listen(_channel.name)) return checkAccess();
    }
    AppLogger::error("Cannot listen for links of later starts", kTag, _server->errorString().toStdString());
    return false;
}

bool LocalDeepLinkReceiver::checkAccess() const {
    // The client runs elevated and links come from the user's unelevated
    // hand-over program: said, not fatal, as later starts of the client
    // itself still reach it.
    if (const auto refusal = win32::channelAccessRefusal(static_cast<std::intptr_t>(_server->socketDescriptor())))
        AppLogger::error(
            "The channel for links does not let this user's unelevated programs in: " + outsideText(*refusal), kTag);
    // Becomes the result of listen(), so a refusal is logged without stopping the client.
    return true;
}

std::optional<QUrl> LocalDeepLinkReceiver::takeInitialLink() { return std::exchange(_initialLink, std::nullopt); }

void LocalDeepLinkReceiver::accept() {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket, win32::ChannelEnd::server)) {
            AppLogger::warning("A process of another user reached the channel for links and is ignored", kTag);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A link may arrive in pieces, so each connection has its own buffer, kept alive by the
        // lambda below.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] { read(socket, buffer); });
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0) read(socket, buffer);
    }
}

void LocalDeepLinkReceiver::read(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer) {
    // Ignores a late signal from a closing socket that has nothing left to read.
    if (socket->state() != QLocalSocket::ConnectedState && socket->bytesAvailable() == 0) return;
    buffer->append(socket->readAll());
    const qsizetype end = buffer->indexOf(kEndOfLink);
    if (end < 0) {
        // Bounds the memory a sender can take up without ever ending its link: 65536 bytes still
        // wait for the newline, 65537 close the connection.
        if (buffer->size() > kMaxLinkBytes) {
            AppLogger::warning("A link handed over was too long and is ignored", kTag);
            socket->disconnectFromServer();
        }
        return;
    }
    // One connection carries one link; whatever follows the newline in the buffer is dropped.
    const QByteArray bytes = buffer->left(end);
    buffer->clear();
    socket->disconnectFromServer();
    // Reached when the newline arrives in the same read that passes the limit. The link is
    // dropped, but the client is still activated.
    if (bytes.size() > kMaxLinkBytes) {
        AppLogger::warning("A link handed over was too long and is ignored", kTag);
        emit activationRequested();
        return;
    }
    // Emitted before the link is parsed, so an empty or unreadable link activates the client too,
    // and listeners hear of the activation before the link.
    emit activationRequested();
    if (auto link = parseLink(bytes)) {
        emit linkReceived(*link);
    } else if (!bytes.isEmpty()) {
        AppLogger::warning("A link handed over could not be read and is ignored", kTag);
    }
}

}  // namespace tovra
