/*
 * Reads and overrides the target of one Xray balancer over gRPC. fetchTarget and overrideTarget
 * each fill a request and await one call on the same LoopbackStub, which turns time-outs and error
 * statuses into XrayApiError. After shutdown has closed the stub, both fail with that error too.
 */
#include "xray/xray_routing_client.h"

#include "xray/grpc/grpc_unary_call.h"
#include "xray/answers/xray_answers.h"
#include "xray_proto/router_command.grpc.pb.h"

namespace tovra {

namespace {

namespace router = xray::app::router::command;

// Both requests send this tag, so reading and overriding concern the same balancer.
constexpr const char* kBalancerTag = "auto-leastping";

class GrpcRoutingClient final : public XrayRoutingClient {
public:
    GrpcRoutingClient(int apiPort, std::chrono::milliseconds callLimit) : _api(apiPort, callLimit) {}

    QCoro::Task<std::optional<std::string>> fetchTarget() override {
        router::GetBalancerInfoRequest request;
        request.set_tag(kBalancerTag);
        // The request moves into the call's shared state, because gRPC may still be using it after
        // a time-out has resumed this coroutine.
        const auto response = co_await _api.call<router::GetBalancerInfoRequest, router::GetBalancerInfoResponse>(
            "GetBalancerInfo", std::move(request), [](auto* stub, auto* context, auto* req, auto* out, auto done) {
                stub->async()->GetBalancerInfo(context, req, out, std::move(done));
            });
        // An empty result means that the answer named no target; a failed call has already thrown
        // above.
        co_return targetFromAnswer(response);
    }

    QCoro::Task<void> overrideTarget(std::string target) override {
        router::OverrideBalancerTargetRequest request;
        request.set_balancer_tag(kBalancerTag);
        request.set_target(std::move(target));
        // Awaited for its outcome alone: the response is dropped, but a failure still throws to
        // the caller.
        co_await _api.call<router::OverrideBalancerTargetRequest, router::OverrideBalancerTargetResponse>(
            "OverrideBalancerTarget", std::move(request),
            [](auto* stub, auto* context, auto* req, auto* out, auto done) {
                stub->async()->OverrideBalancerTarget(context, req, out, std::move(done));
            });
    }

    QCoro::Task<void> shutdown() override {
        _api.close();
        co_return;
    }

private:
    detail::LoopbackStub<router::RoutingService> _api;
};

}  // namespace

std::unique_ptr<XrayRoutingClient> XrayRoutingClient::connect(int apiPort, std::chrono::milliseconds callLimit) {
    return std::make_unique<GrpcRoutingClient>(apiPort, callLimit);
}

}  // namespace tovra
