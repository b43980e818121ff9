#pragma once

#include "connection/engine_context.h"

#include <QCoro/QCoroTask>

#include <map>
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

    // One delay round made on the pool: values only.
    struct DelayRound {
        std::map<std::string, int> delays;
        // The key's pings the round was made from, and with its delays.
        ServerPings before;
        ServerPings next;
        bool changed = false;
        // The run's tags it was made from, and with the delays' tags where
        // any was new (else none).
        std::shared_ptr<const EngineContext::TagSet> tagsBefore;
        std::shared_ptr<const EngineContext::TagSet> tags;
    };
    // `thisRun`: the delays are of the run `tags` belong to.
    static DelayRound nextRound(std::map<std::string, int> delays, ServerPings before,
                                std::shared_ptr<const EngineContext::TagSet> tags, bool thisRun);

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
