#pragma once

#include "connection/engine_context.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace tovra {

// Keeps Xray's balancer on the right server while a tunnel runs: the pin when
// it is in the run, else the key's automatic choice. Polls the observatory's
// delays while connected, hands them to the key store and steers again; drops
// open connections when the balancer leaves a dead server; keeps the shown
// location on the server that carries the traffic.
class BalancerSteering {
public:
    explicit BalancerSteering(EngineContext& context);
    BalancerSteering(const BalancerSteering&) = delete;
    BalancerSteering& operator=(const BalancerSteering&) = delete;

    // From a "CONNECTED" event on (a running poll restarts) until stop.
    void startPingUpdates();
    void stopPingUpdates();
    void dispose() { _pingTimer.reset(); }

    // Returns at once while another sync or a location change runs.
    QCoro::Task<void> syncBalancerTarget();
    // True when Xray took the override; an empty tag clears it.
    QCoro::Task<bool> overrideBalancer(int port, std::string tag);
    // Starts the reset of the tunnel's open connections without waiting.
    void dropActiveConnections();

private:
    QCoro::Task<void> updatePings();
    void warnOnce(const std::string& key, const std::string& text);
    void showLocation(const VlessStatic& server);
    QCoro::Task<void> showActualLocation(VpnKey key);
    bool isDeadTarget(const std::string& tag, const VpnKey& key, const ServerPings& pings) const;
    QCoro::Task<void> resetActiveConnections();

    EngineContext& _context;
    std::unique_ptr<ClockTimer> _pingTimer;
    bool _syncing = false;
};

}  // namespace tovra
