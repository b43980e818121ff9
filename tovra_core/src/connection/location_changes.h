#pragma once

#include "connection/balancer_steering.h"
#include "connection/engine_context.h"
#include "async/serial_queue.h"
#include "entities/location_change.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>

namespace tovra {

// The user's location choices: a pin stored on the key and, while connected,
// applied at once through the balancer when the server is in the run. Changes
// queue behind each other; one that a newer request replaced is skipped.
// A server Xray would not take, or a pin the key store refuses, is refused:
// the choice is neither shown nor steered to, and the state's error says so.
class LocationChanges {
public:
    // Queue turns resume through `queueContext`.
    LocationChanges(EngineContext& context, BalancerSteering& steering, QObject* queueContext);
    LocationChanges(const LocationChanges&) = delete;
    LocationChanges& operator=(const LocationChanges&) = delete;

    QCoro::Task<LocationChange> changeLocation(VlessStatic location);
    QCoro::Task<void> resetLocationToAuto();
    // Stores `location` as the pin for the reconnect the user confirmed;
    // the pinned key to connect with, or nothing (no key, engine gone).
    QCoro::Task<std::optional<VpnKey>> pinForReconnect(VlessStatic location);

private:
    QCoro::Task<LocationChange> applyLocation(VlessStatic location);
    QCoro::Task<LocationChange> applyLocationNow(VlessStatic location);
    // A choice that is not carried out is said to the user (the state's
    // error) and changes nothing else.
    void refuseUnusable(const VlessStatic& location);
    void refuseUnstored(const std::string& choice, const std::exception_ptr& error);

    EngineContext& _context;
    BalancerSteering& _steering;
    SerialQueue _chain;
    std::optional<std::string> _requestedTag;
};

}  // namespace tovra
