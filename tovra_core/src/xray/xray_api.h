#pragma once

#include "xray/xray_observatory_client.h"
#include "xray/xray_routing_client.h"

#include <memory>

namespace tovra {

// The engine's access to the running Xray's gRPC API. Every use opens a
// fresh client for the API port of the current connection and shuts it down
// when done, also after a failure.
class XrayApi {
public:
    virtual ~XrayApi() = default;

    virtual std::unique_ptr<XrayObservatoryClient> openObservatory(int apiPort) const = 0;
    virtual std::unique_ptr<XrayRoutingClient> openRouting(int apiPort) const = 0;
    // Called when a connection starts, before the first use: a chance to get
    // ready off the loop.
    virtual void prepare() const {}
};

}  // namespace tovra
