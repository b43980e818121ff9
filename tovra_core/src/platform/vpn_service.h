#pragma once

#include "entities/connect_mode.h"
#include "entities/split_tunneling_config.h"
#include "entities/vpn_capabilities.h"
#include "entities/vpn_key.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <cstdint>

namespace tovra {

// The platform's tunnel, one instance for the whole process. Progress and
// success of a connect arrive only as statusEvent signals (read them with
// VpnStatusEvent::read); failures are thrown, as VpnException when the cause
// is known.
//
// Note: `connect` and `disconnect` hide QObject's static functions of the
// same name; implementations call QObject::connect explicitly.
class VpnService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~VpnService() override = default;

    virtual VpnCapabilities capabilities() const = 0;
    // Called before the permission check without waiting; result unused.
    virtual QCoro::Task<bool> prepareConnect() = 0;
    // Only true lets a connect go on.
    virtual QCoro::Task<bool> checkVpnPermission() = 0;
    // Starts the tunnel for the key, replacing a running one.
    virtual QCoro::Task<void> connect(ConnectMode mode, VpnKey key, SplitTunnelingConfig split) = 0;
    // Stops the tunnel; emits "DISCONNECTING" and then "DISCONNECTED".
    virtual QCoro::Task<void> disconnect() = 0;
    // Drops open connections so they reopen through the balancer's new target.
    virtual QCoro::Task<void> resetActiveConnections() = 0;
    virtual QCoro::Task<void> saveManualPin() = 0;
    virtual QCoro::Task<void> restoreVpnState() = 0;
    virtual QCoro::Task<void> saveStandaloneConfig() = 0;
    virtual QCoro::Task<void> removeStandaloneConfig() = 0;

    // The identity of the latest connect or disconnect call, for services
    // whose events carry "run": an event of an earlier call arrived late and
    // no longer describes the tunnel. 0 for services that do not tell.
    virtual std::uint64_t currentRun() const { return 0; }

Q_SIGNALS:
    // "status" (QString) always; "apiPort" (int) with "CONNECTED"; optional
    // "keyID" (QString); "error" (QString) on a failure's "DISCONNECTED";
    // optional "run" (qulonglong), the call the event belongs to.
    void statusEvent(const QVariantMap& event);
};

}  // namespace tovra
