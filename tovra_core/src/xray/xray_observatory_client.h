#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace tovra {

// Reads the measured delay of every outbound from Xray's observatory.
// One client is one short-lived channel: connect, call, then shutdown (also
// after a failed call). Failed calls throw XrayApiError.
class XrayObservatoryClient {
public:
    static constexpr std::chrono::milliseconds kDefaultCallLimit{3000};

    virtual ~XrayObservatoryClient() = default;

    // A client over a new plain-text channel to 127.0.0.1:apiPort. Does not
    // touch the network; the first call connects. `callLimit` is how long a
    // call is waited for.
    static std::unique_ptr<XrayObservatoryClient> connect(
        int apiPort, std::chrono::milliseconds callLimit = kDefaultCallLimit);

    // Outbound tag -> delay in milliseconds; a later entry for a tag wins.
    virtual QCoro::Task<std::map<std::string, int>> fetchDelays() = 0;

    // Closes the channel; calls still under way fail. Completes when done.
    virtual QCoro::Task<void> shutdown() = 0;
};

}  // namespace tovra
