#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tovra {

// Links the system hands to the running client: the one it was started with
// and those a later start passed over.
class DeepLinkReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The link of this process's own command line, taken once.
    virtual std::optional<QUrl> takeInitialLink() = 0;

signals:
    void linkReceived(const QUrl& link);
};

}  // namespace tovra
