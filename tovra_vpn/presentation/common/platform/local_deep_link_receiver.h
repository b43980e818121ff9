#pragma once

#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;

namespace tovra {

// One client per user: the first process listens on a local channel; a later
// one hands its link (or nothing) over and ends. The running one then
// raises activationRequested() and passes the link on as linkReceived().
class LocalDeepLinkReceiver : public DeepLinkReceiver {
    Q_OBJECT
public:
    // Longest link accepted over the channel, in bytes.
    static constexpr qsizetype kMaxLinkBytes = 64 * 1024;

    LocalDeepLinkReceiver(QString channelName, std::optional<QUrl> initialLink, QObject* parent = nullptr);
    ~LocalDeepLinkReceiver() override;

    // The channel of the current user.
    static QString defaultChannelName();
    // Hands `link` to a running client; false when none answers in time.
    static bool handOver(const QString& channelName, const std::optional<QUrl>& link,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

    // Starts listening; false (and the reason logged) when it cannot.
    bool listen();
    std::optional<QUrl> takeInitialLink() override;

signals:
    void activationRequested();

private:
    void accept();

    QString _channelName;
    std::optional<QUrl> _initialLink;
    QLocalServer* _server;
};

// The link of a command line: the first argument after the program, when
// it is not empty and parses as a URL with a scheme. Nothing else of the
// command line is read.
std::optional<QUrl> linkFromArguments(int argc, char** argv);

}  // namespace tovra
