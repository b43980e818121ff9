#pragma once

#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tovra {

// One client per user: the first process takes the user's lock and listens
// on a local channel only that user can create; a later one hands its link
// (or nothing) over and ends. The running one then raises
// activationRequested() and passes the link on as linkReceived(). Each end
// checks that the other runs as the same user before a link passes.
class LocalDeepLinkReceiver : public DeepLinkReceiver {
    Q_OBJECT
public:
    // Longest link accepted over the channel, in bytes.
    static constexpr qsizetype kMaxLinkBytes = 64 * 1024;

    // Where later starts find the running client, and the lock that lets one
    // process run (none: listen without one).
    struct Channel {
        QString name;
        std::string lockName;
        // Why the usual per-user place was not taken; empty when it was.
        QString fallbackReason;
    };

    LocalDeepLinkReceiver(Channel channel, std::optional<QUrl> initialLink, QObject* parent = nullptr);
    LocalDeepLinkReceiver(QString channelName, std::optional<QUrl> initialLink, QObject* parent = nullptr);
    ~LocalDeepLinkReceiver() override;

    // The channel of the current user; none (and why logged, and given in
    // `error`) when no place exists that only this user can create. Off
    // Windows it falls back to the client's application folder.
    static std::optional<Channel> defaultChannel(std::string* error = nullptr);
    // Hands `link` to a running client of this user, trying to connect until
    // `limit` has passed (a client that has just started may not listen
    // yet); false when none answers in time or the one that answers runs as
    // another user, and then `failure` (when given) says which.
    static bool handOver(const QString& channelName, const std::optional<QUrl>& link,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                         QString* failure = nullptr);

    // Takes the lock and starts listening; false (and the reason logged)
    // when it cannot. heldElsewhere() tells whether another process holds
    // the lock, that is, runs.
    bool listen();
    bool heldElsewhere() const { return _heldElsewhere; }
    std::optional<QUrl> takeInitialLink() override;

signals:
    void activationRequested();

private:
    void accept();
    void read(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer);
    // Logs a listening channel that the user's unelevated programs cannot
    // reach; true.
    bool checkAccess() const;

    Channel _channel;
    std::optional<QUrl> _initialLink;
    QLocalServer* _server;
    std::shared_ptr<void> _lock;
    bool _heldElsewhere = false;
};

// The link of a command line: the first argument after the program, when
// it is not empty and parses as a URL with a scheme. Nothing else of the
// command line is read.
std::optional<QUrl> linkFromArguments(const std::vector<std::string>& arguments);
// The same of this process's command line: on Windows the wide one, which
// keeps what the ANSI `argv` loses.
std::optional<QUrl> linkFromArguments(int argc, char** argv);

}  // namespace tovra
