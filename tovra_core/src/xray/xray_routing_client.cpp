/*
 * Reads and overrides the target of one fixed balancer through Xray's routing service. Both calls
 * take the same path: check that the stub is still there, fill a request with the balancer tag,
 * then await a GrpcUnaryCall that is given the shared callLimit_ and calls_. shutdown() cancels
 * through calls_ and drops the stub, and from then on the empty stub_ marks the client as shut
 * down.
 */
#include "xray/xray_routing_client.h"

#include "xray/grpc_unary_call.h"
#include "xray_proto/router_command.grpc.pb.h"

namespace tovra {

namespace {

namespace command = xray::app::router::command;

// Both requests pick the balancer by this string alone, so it has to equal the tag in the
// configuration Xray runs with.
constexpr const char* kBalancerTag = "auto-leastping";

class GrpcRoutingClient final : public XrayRoutingClient {
public:
    GrpcRoutingClient(int apiPort, std::chrono::milliseconds callLimit)
        : channel_(detail::makeLoopbackChannel(apiPort)),
          stub_(command::RoutingService::NewStub(channel_)),
          callLimit_(callLimit) {}

    QCoro::Task<std::optional<std::string>> fetchTarget() override {
        // After shutdown() the lambda below would call through a null stub. The throw happens
        // inside the coroutine, so the caller meets it on awaiting the task, not at the call
        // itself.
        if (!stub_) throw shutDownError("GetBalancerInfo");
        auto* stub = stub_.get();
        command::GetBalancerInfoRequest request;
        request.set_tag(kBalancerTag);
        command::GetBalancerInfoResponse response =
            co_await detail::GrpcUnaryCall<command::GetBalancerInfoRequest, command::GetBalancerInfoResponse>(
                "GetBalancerInfo", std::move(request),
                [stub](auto* context, auto* req, auto* out, auto done) {
                    stub->async()->GetBalancerInfo(context, req, out, std::move(done));
                },
                callLimit_, calls_);
        const auto& balancer = response.balancer();
        // With the override "b" and the principle targets "a" and "c" the result is "b"; without
        // the override it is "a".
        if (!balancer.override().target().empty()) co_return balancer.override().target();
        if (balancer.principle_target().tag_size() > 0) co_return balancer.principle_target().tag(0);
        co_return std::nullopt;
    }

    QCoro::Task<void> overrideTarget(std::string target) override {
        if (!stub_) throw shutDownError("OverrideBalancerTarget");
        auto* stub = stub_.get();
        command::OverrideBalancerTargetRequest request;
        request.set_balancer_tag(kBalancerTag);
        request.set_target(std::move(target));
        co_await detail::GrpcUnaryCall<command::OverrideBalancerTargetRequest,
                                       command::OverrideBalancerTargetResponse>(
            "OverrideBalancerTarget", std::move(request),
            [stub](auto* context, auto* req, auto* out, auto done) {
                stub->async()->OverrideBalancerTarget(context, req, out, std::move(done));
            },
            callLimit_, calls_);
    }

    QCoro::Task<void> shutdown() override {
        // Calls under way are cancelled before the stub and channel they were started on are let
        // go.
        calls_.cancelAll();
        stub_.reset();
        channel_.reset();
        co_return;
    }

private:
    static XrayApiError shutDownError(const std::string& method) {
        return XrayApiError(XrayApiError::Kind::status, grpc::StatusCode::CANCELLED,
                            method + ": the client is shut down");
    }

    // Declared before stub_ because members are built in this order and the constructor makes the
    // stub from the channel.
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<command::RoutingService::Stub> stub_;
    std::chrono::milliseconds callLimit_;
    detail::CallTracker calls_;
};

}  // namespace

std::unique_ptr<XrayRoutingClient> XrayRoutingClient::connect(int apiPort, std::chrono::milliseconds callLimit) {
    return std::make_unique<GrpcRoutingClient>(apiPort, callLimit);
}

}  // namespace tovra
