#pragma once

#include "xray/xray_api.h"

#include <chrono>

namespace tovra {

// XrayApi over real gRPC channels to 127.0.0.1. Holds nothing but the call
// limit, so one instance can be shared freely.
class GrpcXrayApi final : public XrayApi {
public:
    explicit GrpcXrayApi(std::chrono::milliseconds callLimit = XrayObservatoryClient::kDefaultCallLimit)
        : _callLimit(callLimit) {}

    std::unique_ptr<XrayObservatoryClient> openObservatory(int apiPort) const override {
        return XrayObservatoryClient::connect(apiPort, _callLimit);
    }
    std::unique_ptr<XrayRoutingClient> openRouting(int apiPort) const override {
        return XrayRoutingClient::connect(apiPort, _callLimit);
    }

private:
    std::chrono::milliseconds _callLimit;
};

}  // namespace tovra
