#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

// Reads and forces the target of Xray's balancer "auto-leastping".
// One client is one short-lived channel: connect, call, then shutdown (also
// after a failed call). Failed calls throw XrayApiError.
class XrayRoutingClient {
public:
    static constexpr std::chrono::milliseconds kDefaultCallLimit{3000};

    virtual ~XrayRoutingClient() = default;

    // A client over a new plain-text channel to 127.0.0.1:apiPort. Does not
    // touch the network; the first call connects. `callLimit` is how long a
    // call is waited for.
    static std::unique_ptr<XrayRoutingClient> connect(
        int apiPort, std::chrono::milliseconds callLimit = kDefaultCallLimit);

    // The override target when one is set, else the first principle target,
    // else nullopt.
    virtual QCoro::Task<std::optional<std::string>> fetchTarget() = 0;

    // Forces the balancer onto `target`; an empty target drops the override.
    virtual QCoro::Task<void> overrideTarget(std::string target) = 0;

    // Closes the channel; calls still under way fail. Completes when done.
    virtual QCoro::Task<void> shutdown() = 0;
};

}  // namespace tovra
