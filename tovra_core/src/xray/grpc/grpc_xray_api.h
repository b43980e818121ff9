#pragma once

#include "xray/grpc/grpc_unary_call.h"
#include "xray/xray_api.h"

#include <grpcpp/impl/codegen/grpc_library.h>

#include <chrono>

namespace tovra {

// XrayApi over real gRPC channels to 127.0.0.1. Holds nothing but the call
// limit and a use of gRPC, so one instance can be shared freely.
class GrpcXrayApi final : public XrayApi {
public:
    explicit GrpcXrayApi(std::chrono::milliseconds callLimit = XrayObservatoryClient::kDefaultCallLimit)
        : _callLimit(callLimit) {
        // gRPC sets itself up (its threads, its plugins) for its first
        // channel. The module makes this on the pool, so that happens there
        // and not at the first call on the loop. A channel connects only
        // once it is called.
        detail::makeLoopbackChannel(0);
    }

    std::unique_ptr<XrayObservatoryClient> openObservatory(int apiPort) const override {
        return XrayObservatoryClient::connect(apiPort, _callLimit);
    }
    std::unique_ptr<XrayRoutingClient> openRouting(int apiPort) const override {
        return XrayRoutingClient::connect(apiPort, _callLimit);
    }

private:
    // Keeps gRPC set up while this lives, between one client and the next.
    grpc::GrpcLibraryCodegen _grpc;
    std::chrono::milliseconds _callLimit;
};

}  // namespace tovra
