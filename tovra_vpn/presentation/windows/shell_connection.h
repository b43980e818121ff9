#pragma once

#include "entities/vpn_connection_status.h"
#include "entities/vpn_key.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace tovra {

// What the tray needs of the connection and key holders: the status, the
// default key, and connecting and disconnecting. Start-up puts the holders
// behind it; tests put a stand-in.
class ShellConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual VpnConnectionStatus status() const = 0;
    virtual std::optional<VpnKey> defaultKey() const = 0;
    virtual QCoro::Task<void> connectKey(VpnKey key) = 0;
    virtual QCoro::Task<void> disconnect() = 0;

signals:
    // Only the status counts; other changes of the connection do not.
    void statusChanged();
};

}  // namespace tovra
